/*
 * Finds strip frames and the LED words in them bit by bit, queuing each finished count until
 * takeFrameCount collects it.
 */
#include "ledcount.h"

namespace glowsim {

namespace {
constexpr uint32_t resetZeros = 32;
constexpr uint32_t wordBits = 32;
}  // namespace

void LedFrameCounter::endFrame() {
    done_.push_back(leds_);
    leds_ = 0;
    sawBits_ = false;
}

void LedFrameCounter::feedBit(bool bit) {
    // Read before zeros_ changes, since a 1 bit clears the run that armed it. An LED word cannot
    // arm it: its three marker bits leave at most 29 zeros in a row.
    bool armed = zeros_ >= resetZeros;
    zeros_ = bit ? 0 : (zeros_ < resetZeros ? zeros_ + 1 : zeros_);
    if (bit && armed && phase_ != Phase::idle) {
        endFrame();
        phase_ = Phase::idle;
    }
    // Set after endFrame, which clears it, so the bit that opens a frame counts towards that
    // frame.
    sawBits_ = true;
    switch (phase_) {
        case Phase::idle:
            if (bit && armed) {
                phase_ = Phase::ledFrames;
                wordBit_ = 1;
                ++leds_;
            }
            break;
        case Phase::ledFrames:
            if (wordBit_ == 0) {
                // Each LED frame opens with its 111 marker; a word opening
                // with 0 is the end frame.
                if (bit)
                    ++leds_;
                else
                    phase_ = Phase::endFrame;
            }
            wordBit_ = (wordBit_ + 1) % wordBits;
            break;
        case Phase::endFrame:
            break;
    }
}

void LedFrameCounter::feedBytes(const uint8_t *bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
        for (int b = 7; b >= 0; --b) feedBit((bytes[i] >> b) & 1);
}

int64_t LedFrameCounter::takeFrameCount() {
    if (!done_.empty()) {
        int64_t n = done_.front();
        done_.pop_front();
        return n;
    }
    if (!sawBits_) return -1;
    int64_t n = leds_;
    leds_ = 0;
    sawBits_ = false;
    // Without this the next frame's first 1 would queue a count of 0. zeros_ is kept, so zeros
    // already seen still arm that frame.
    phase_ = Phase::idle;
    return n;
}

}  // namespace glowsim
