// /dev/mem as a program of the strip uses it: the mapping of the BCM2835 GPIO
// register block, whose page the register tracer watches, and the block's
// registers, whose output levels go to the strip feed. On a named board a
// mapping of anything else (its RAM above all) succeeds, as the board's
// kernel lets it, and is recorded as an error. /dev/gpiomem maps the same
// block, and nothing else.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "device_node.h"
#include "faults.h"
#include "record_writer.h"
#include "scenario.h"
#include "strip_feed.h"
#include "tracer.h"

namespace glowsim {

// /dev/mem's ioctls are the node's default (the kernel's mem driver has
// none); its writes and reads reach no memory the strip could see, so they
// take every byte and read end of file.
class GpioBlock final : public DeviceNode {
  public:
    // `registers` is what the tracer hands each access to; it comes back here.
    GpioBlock(const Scenario &scenario, RecordWriter &record, FaultList &faults, CallWaits &waits,
              StripFeed &feed, RegisterBus &registers);

    void *mmap(int fd, void *addr, size_t length, int prot, int flags, uint64_t offset) override;
    ssize_t write(int fd, const void *buf, size_t count) override;
    ssize_t read(int fd, void *buf, size_t count) override;

    // The registers, as the tracer reaches them.
    uint32_t readRegister(uint32_t word);
    void writeRegister(uint32_t word, uint32_t value);

    // The block's page, at `addr` where MAP_FIXED asks for it.
    void *mapBlock(void *addr, int flags);
    static constexpr size_t pageSize = 4096;

  private:
    enum class Reach { refused, block, ram, otherPeripherals, unbacked };
    Reach reachOf(uint64_t offset, size_t length) const;
    void *mapPlainMemory(void *addr, size_t length, int prot, int flags);
    void recordStrayMapping(Reach reach, uint64_t offset);
    uint32_t levels() const { return latch_ & outputs_; }
    uint32_t outputsOfFunctionSelects() const;

    StripFeed &feed_;
    RegisterBus &registers_;
    const BoardModel *board_;  // nullptr: no board named
    bool untraced_;

    uint32_t words_[64] = {};
    uint32_t latch_ = 0;    // output latch of pins 0 to 31
    uint32_t outputs_ = 0;  // pins 0 to 31 set as outputs; follows the GPFSEL words
    uint64_t seq_ = 0;
};

// /dev/gpiomem, the gpio group's way to the block: Raspberry Pi's drivers map
// the block itself whatever the offset, and refuse a mapping shorter than it.
// One longer than the block the simulator refuses too, having nothing to put
// behind the rest. It has neither read nor write.
class GpioMemory final : public DeviceNode {
  public:
    GpioMemory(RecordWriter &record, FaultList &faults, CallWaits &waits, GpioBlock &block);
    void *mmap(int fd, void *addr, size_t length, int prot, int flags, uint64_t offset) override;

  private:
    GpioBlock &block_;
};

}  // namespace glowsim
