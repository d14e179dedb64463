// Counts the LED frames a program sent in each strip frame, from the bits on
// the data line, so that the runner can tell a program count longer than the
// strip from one that fits. It splits frames by the strip's own rule: a 1 bit
// after 32 or more zeros that followed data starts a new frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace glowsim {

class LedFrameCounter {
  public:
    void feedBit(bool bit);
    void feedBytes(const uint8_t *bytes, size_t count);

    // The count for the strip frame the simulator just ended: the oldest frame
    // split off the stream, else the one still coming in. -1 when no bit of it
    // was seen (the record had no bits for this transport).
    int64_t takeFrameCount();

  private:
    enum class Phase { idle, ledFrames, endFrame };

    void endFrame();

    Phase phase_ = Phase::idle;
    uint32_t zeros_ = 0;    // zeros in a row, saturating
    uint32_t wordBit_ = 0;  // position inside the current 32-bit word
    bool sawBits_ = false;
    int64_t leds_ = 0;
    std::deque<int64_t> done_;
};

}  // namespace glowsim
