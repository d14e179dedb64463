// Tells when a bit-banged program and its strips are not on the same pins:
// the program toggles pins no strip hangs on, or drives a clock on a strip's
// data pin. Frames sent to the wrong pins still count as the program's
// frames, so that --frames and --seconds stop such a run too.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "record_reader.h"

namespace glowsim {

class WiringCheck {
  public:
    // stripsGiven: the strips were named by --strip, which the hint then
    // suggests, rather than by --pins.
    explicit WiringCheck(bool stripsGiven = false) : stripsGiven_(stripsGiven) {}

    // A frame on a GPIO strip.
    void frame() { frameSincePins_ = true; }

    // The activity up to a pause of the program. Returns the warning to give
    // when this is the first sign of a wiring mistake, else "".
    std::string pins(const PinActivity &activity);

    // Bursts of a frame's worth of clock edges that showed nothing on the strip.
    uint64_t missedFrames() const { return missed_; }

    // The closing count; empty if no frame missed the strip.
    std::string summary() const;

  private:
    bool wired() const;
    bool stripWired(int dataPin, int clockPin) const;
    std::string hint() const;

    const bool stripsGiven_;
    uint64_t rising_[PinActivity::pins] = {};
    uint32_t outputs_ = 0;
    std::vector<std::pair<int, int>> strips_;  // (data, clock) of each GPIO strip
    bool frameSincePins_ = false;
    bool told_ = false;
    uint64_t missed_ = 0;
};

}  // namespace glowsim
