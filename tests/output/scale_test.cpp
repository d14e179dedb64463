// Every brightness-scaling kernel built for this processor against
// scaledChannel: all 256 scales by all 256 channel values, at every body
// length modulo the widest vector and at every alignment of both buffers,
// with guards around the destination and an unmapped page after the source.
// A kernel the CPU cannot run is skipped, so one binary serves every board.
#include "output/scale.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#if defined(__arm__)
#include <sys/auxv.h>
#endif

namespace {

constexpr uint32_t slotBytes = 4;
// The widest vector of any kernel built here, in bytes: AVX2's and NEON's
// 32, AArch64's 64.
#if defined(__aarch64__)
constexpr uint32_t widestVector = 64;
#else
constexpr uint32_t widestVector = 32;
#endif
constexpr uint32_t guardBytes = 64;
constexpr uint8_t guard = 0x5A;
constexpr uint8_t stale = 0xA5;  // what a destination channel held before

// 256 slots in which every byte position 1 to 3 takes each value once; the
// positions are offset from each other, so no two channels of a slot agree.
std::vector<uint8_t> everyChannelValue(uint32_t slots, uint32_t start) {
    std::vector<uint8_t> body(slots * slotBytes);
    for (uint32_t i = 0; i < slots; ++i) {
        body[i * slotBytes] = 0xFF;
        for (uint32_t c = 1; c < slotBytes; ++c)
            body[i * slotBytes + c] = uint8_t(start + i + 85 * c);
    }
    return body;
}

// Runs the kernel on `src` placed `srcOffset` bytes into its buffer, into a
// destination `dstOffset` bytes in, and checks every byte it could touch.
::testing::AssertionResult scalesLikeScaledChannel(ScaleKernel kernel,
                                                   const std::vector<uint8_t> &src, uint32_t scale,
                                                   uint32_t srcOffset, uint32_t dstOffset) {
    const uint32_t byteCount = uint32_t(src.size());
    std::vector<uint8_t> source(srcOffset + byteCount);
    std::copy(src.begin(), src.end(), source.begin() + srcOffset);
    std::vector<uint8_t> dest(guardBytes + dstOffset + byteCount + guardBytes, guard);
    uint8_t *body = dest.data() + guardBytes + dstOffset;
    for (uint32_t i = 0; i < byteCount; ++i) body[i] = i % slotBytes == 0 ? 0xFF : stale;

    kernel(body, source.data() + srcOffset, byteCount, scale);

    for (size_t at = 0; at < dest.size(); ++at) {
        const long i = long(at) - long(guardBytes + dstOffset);
        uint8_t want = guard;
        if (i >= 0 && i < long(byteCount))
            want = i % slotBytes == 0 ? 0xFF : scaledChannel(scale, src[size_t(i)]);
        if (dest[at] != want)
            return ::testing::AssertionFailure()
                   << "byte " << i << " of a " << byteCount / slotBytes << "-LED body at scale "
                   << scale << " (source offset " << srcOffset << ", destination offset "
                   << dstOffset << "): " << int(dest[at]) << ", expected " << int(want);
    }
    return ::testing::AssertionSuccess();
}

class ScaleVariantTest : public ::testing::TestWithParam<size_t> {
  protected:
    void SetUp() override {
        if (!variant().runsHere()) GTEST_SKIP() << variant().name << ": not on this CPU";
    }
    const ScaleVariant &variant() const { return scaleVariants[GetParam()]; }
};

// Each scale at each length from 256 LEDs to 256 plus a vector's worth, so
// that every channel value meets every scale at every remainder; the runs
// visit every pair of source and destination alignments between them.
TEST_P(ScaleVariantTest, EveryScaleAndValueAtEveryRemainderAndAlignment) {
    const uint32_t remainders = widestVector / slotBytes;
    uint32_t run = 0;
    for (uint32_t scale = 0; scale < 256; ++scale) {
        for (uint32_t extra = 0; extra < remainders; ++extra, ++run) {
            const std::vector<uint8_t> src = everyChannelValue(256 + extra, scale);
            ASSERT_TRUE(scalesLikeScaledChannel(variant().kernel, src, scale, run % widestVector,
                                                run / widestVector % widestVector));
        }
    }
}

// Bodies shorter than a few vectors go through each kernel's smaller roads.
TEST_P(ScaleVariantTest, ShortBodiesAtEveryAlignment) {
    for (uint32_t slots = 0; slots <= 3 * widestVector / slotBytes; ++slots) {
        for (uint32_t srcOffset = 0; srcOffset < widestVector; ++srcOffset) {
            for (uint32_t dstOffset = 0; dstOffset < widestVector; ++dstOffset) {
                const uint32_t scale = (slots * 37 + srcOffset * 11 + dstOffset) % 256;
                ASSERT_TRUE(scalesLikeScaledChannel(variant().kernel,
                                                    everyChannelValue(slots, dstOffset), scale,
                                                    srcOffset, dstOffset));
            }
        }
    }
}

// A body that ends where the mapping ends: reading one byte past it faults.
TEST_P(ScaleVariantTest, ReadsNothingPastTheBody) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    void *mapping =
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    uint8_t *pageEnd = static_cast<uint8_t *>(mapping) + page;
    ASSERT_EQ(mprotect(pageEnd, page, PROT_NONE), 0);
    std::vector<uint8_t> dst(widestVector * 4, 0xFF);
    for (uint32_t byteCount = 0; byteCount <= dst.size(); byteCount += slotBytes) {
        const std::vector<uint8_t> src = everyChannelValue(byteCount / slotBytes, byteCount);
        std::copy(src.begin(), src.end(), pageEnd - byteCount);
        variant().kernel(dst.data(), pageEnd - byteCount, byteCount, 200);
        for (uint32_t i = 0; i < byteCount; ++i)
            ASSERT_EQ(dst[i], i % slotBytes == 0 ? 0xFF : scaledChannel(200, src[i]));
    }
    munmap(mapping, 2 * page);
}

INSTANTIATE_TEST_SUITE_P(Kernels, ScaleVariantTest, ::testing::Range(size_t(0), scaleVariantCount),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             return std::string(scaleVariants[info.param].name);
                         });

// scalePixels must use the fastest kernel the CPU has, as the CPU itself
// reports it: a wrong choice would pass every test above and cost the speed.
TEST(ScalePixels, UsesTheFastestKernelThisCpuHas) {
#if defined(__x86_64__)
    __builtin_cpu_init();
    EXPECT_STREQ(chosenScaleVariant().name, __builtin_cpu_supports("avx2") ? "avx2" : "sse2");
#elif defined(__aarch64__)
    EXPECT_STREQ(chosenScaleVariant().name, "asimd");
#elif defined(__arm__)
    const bool neon = (getauxval(AT_HWCAP) & HWCAP_ARM_NEON) != 0;
    EXPECT_STREQ(chosenScaleVariant().name, neon ? "neon" : "swar32");
#else
    EXPECT_STREQ(chosenScaleVariant().name, scaleVariants[0].name);
#endif
    EXPECT_STREQ(scaleVariants[scaleVariantCount - 1].name, "plain");
}

}  // namespace
