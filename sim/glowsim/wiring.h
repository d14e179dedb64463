// Tells when a bit-banged program and the strip are not on the same pins:
// the program toggles pins the strip does not hang on, or drives its clock on
// the strip's data pin. Frames sent to the wrong pins still count as the
// program's frames, so that --frames and --seconds stop such a run too.
#pragma once

#include <cstdint>
#include <string>

#include "record_reader.h"

namespace glowsim {

class WiringCheck {
  public:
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
    std::string hint() const;

    uint64_t rising_[PinActivity::pins] = {};
    uint32_t outputs_ = 0;
    int dataPin_ = -1, clockPin_ = -1;
    bool frameSincePins_ = false;
    bool told_ = false;
    uint64_t missed_ = 0;
};

}  // namespace glowsim
