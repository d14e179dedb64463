// /dev/gpiomem0 on the Pi 5: RP1's GPIO registers as Raspberry Pi's gpiomem
// driver maps them, one window of three blocks (IO_BANK0 with each pin's
// STATUS and CTRL, SYS_RIO0 with the output, output-enable and input
// registers, PADS_BANK0 with each pin's pad), every register with RP1's
// atomic aliases. A pin drives its output level when its function is SYS_RIO,
// its output is enabled and its pad's output is not disabled; the levels of
// the pins so driven go to the strip feed.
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

class Rp1Gpio final : public DeviceNode {
  public:
    // `registers` is what the tracer hands each access to; it comes back here.
    Rp1Gpio(const Scenario &scenario, RecordWriter &record, FaultList &faults, CallWaits &waits,
            StripFeed &feed, RegisterBus &registers);

    // The whole window whatever the offset; a shorter mapping is refused, as
    // the driver refuses it.
    void *mmap(int fd, void *addr, size_t length, int prot, int flags, uint64_t offset) override;

    // The registers, as the tracer reaches them: `word` is the index of a
    // 32-bit word in the window.
    uint32_t readRegister(uint32_t word);
    void writeRegister(uint32_t word, uint32_t value);

    static constexpr size_t windowBytes = 0x30000;

  private:
    // Each block holds three banks of 0x4000 bytes; each bank's registers
    // take its first 0x1000, and the aliases the three after.
    static constexpr unsigned banks = windowBytes / 0x4000;
    static constexpr unsigned wordsPerBank = 0x1000 / 4;
    uint32_t &storage(uint32_t offset);
    uint32_t inputLevels();
    uint32_t drivingPins();
    uint32_t levels() { return sysRio(outRegister) & drivingPins(); }
    uint32_t &sysRio(uint32_t reg);

    static constexpr uint32_t outRegister = 0x0, outputEnableRegister = 0x4, syncInRegister = 0x8;

    StripFeed &feed_;
    RegisterBus &registers_;
    bool untraced_;
    uint32_t words_[banks][wordsPerBank] = {};
    uint64_t seq_ = 0;
};

}  // namespace glowsim
