// The frame format both transports send: the start frame, the LED frames
// (bytesPerLed each, brightness-scaled by scale.h or sent by the strip's gamma,
// gamma.h) and the end frame.
#pragma once

#include <cstddef>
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

// A strip's own frame lies in one block: the start frame, the LED frames and
// the end frame one after the other, so that an unscaled frame leaves as one
// transfer. spidev counts every transfer of a request rounded up to the
// kernel's alignment, so the same bytes as three transfers can need a second
// request (1,000 LEDs at an alignment of 64 or 128). The pixel buffer, and
// the scaled copy, are the block's LED frames; both transports send them.
// Counted in 64 bits: the largest strip's is over 4 GiB, more than a 32-bit
// size_t holds.
inline uint64_t frameBlockBytes(uint32_t ledCount) {
    return startFrameBytes + uint64_t(ledCount) * bytesPerLed + spiEndFrameBytes(ledCount);
}

// The block that holds these LED frames.
inline const uint8_t *frameBlockOf(const uint8_t *ledFrames) { return ledFrames - startFrameBytes; }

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
