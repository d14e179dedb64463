// The frame format both transports send: the start frame, the LED frames
// (bytesPerLed each, brightness-scaled by scale.h or sent by the strip's gamma,
// gamma.h) and the end frame.
#pragma once

#include <cstdint>

#include "output/gamma.h"
#include "output/output.h"
#include "output/scale.h"

// 32 zero bits, which arm every LED for the frame that follows.
constexpr uint32_t startFrameBytes = 4;

// The LED count an end frame is sized for: a strip's own count when it has
// one, else as many LEDs as the body holds whole LED frames.
inline uint32_t frameLength(const StripOutput *strip, uint32_t byteCount) {
    return strip->ledCount != 0 ? strip->ledCount : byteCount / bytesPerLed;
}

// Each LED passes the data on half a clock late, so the last of n LEDs needs
// n / 2 more clock edges: whole zero bytes on SPI, single pulses bit-banged.
inline uint32_t spiEndFrameBytes(uint32_t frameLength) { return (frameLength + 15) / 16; }
inline uint32_t bitBangEndPulses(uint32_t frameLength) { return (frameLength + 1) / 2; }

// The LED frame that the roads sending the strip's own pixels LED by LED (bit
// by bit, or a write each) send for the slot at `slot`: by the strip's gamma
// when it has one, else 0xFF and the colour bytes at brightnessScale `scale`,
// whatever the slot's byte 0 holds. The whole-buffer road makes the same
// frames with gammaPixels or scalePixels.
inline void ledFrameFor(const GammaTable *gamma, uint32_t scale, const uint8_t *slot,
                        uint8_t *frame) {
    if (gamma != nullptr) return gammaLed(frame, slot, *gamma);
    frame[0] = 0xFF;
    frame[1] = scaledChannel(scale, slot[1]);
    frame[2] = scaledChannel(scale, slot[2]);
    frame[3] = scaledChannel(scale, slot[3]);
}
