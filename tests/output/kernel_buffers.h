// The buffers the kernels' tests (scale_test.cpp, gamma_test.cpp) run a
// kernel on: a source placed at an offset into a buffer of its own and a
// destination body at an offset between guard bytes, for every alignment of
// both; and a source that ends where its mapping ends, so that a kernel that
// reads one byte past its body faults.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

constexpr uint32_t slotBytes = 4;
constexpr uint32_t guardBytes = 64;
constexpr uint8_t guard = 0x5A;
constexpr uint8_t stale = 0xA5;  // what a destination byte held before

class PlacedBuffers {
  public:
    // `src` copied `srcOffset` bytes into its buffer, and a body of as many
    // bytes `dstOffset` bytes into a destination of guards, which the body
    // holds too until the caller fills it.
    PlacedBuffers(const std::vector<uint8_t> &src, uint32_t srcOffset, uint32_t dstOffset)
        : source_(srcOffset + src.size()),
          dest_(guardBytes + dstOffset + src.size() + guardBytes, guard),
          bodyStart_(guardBytes + dstOffset),
          bodySize_(src.size()) {
        std::copy(src.begin(), src.end(), source_.begin() + srcOffset);
    }

    const uint8_t *source() const { return source_.data() + source_.size() - bodySize_; }
    uint8_t *body() { return dest_.data() + bodyStart_; }

    // Every guard before and after the body as it was; else the first one
    // written, by its place from the body's start.
    ::testing::AssertionResult guardsKept() const {
        for (size_t at = 0; at < dest_.size(); ++at) {
            const bool inBody = at >= bodyStart_ && at < bodyStart_ + bodySize_;
            if (!inBody && dest_[at] != guard)
                return ::testing::AssertionFailure()
                       << "byte " << long(at) - long(bodyStart_) << ", a guard "
                       << (at < bodyStart_ ? "before" : "after") << " the body, was written";
        }
        return ::testing::AssertionSuccess();
    }

  private:
    std::vector<uint8_t> source_, dest_;
    size_t bodyStart_, bodySize_;
};

class SourceAtPageEnd {
  public:
    SourceAtPageEnd()
        : page_(size_t(sysconf(_SC_PAGESIZE))),
          mapping_(
              mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)),
          ready_(mapping_ != MAP_FAILED && mprotect(end(), page_, PROT_NONE) == 0) {}
    ~SourceAtPageEnd() {
        if (mapping_ != MAP_FAILED) munmap(mapping_, 2 * page_);
    }
    SourceAtPageEnd(const SourceAtPageEnd &) = delete;
    SourceAtPageEnd &operator=(const SourceAtPageEnd &) = delete;

    // Whether the page and the inaccessible one after it were mapped.
    bool ready() const { return ready_; }

    // `src` copied to end where the page does; where it starts.
    const uint8_t *place(const std::vector<uint8_t> &src) {
        uint8_t *start = end() - src.size();
        std::copy(src.begin(), src.end(), start);
        return start;
    }

  private:
    uint8_t *end() const { return static_cast<uint8_t *>(mapping_) + page_; }

    size_t page_;
    void *mapping_;
    bool ready_;
};
