// The frame format both transports send: the start frame, the LED frames
// (bytesPerLed each, brightness-scaled by scale.h) and the end frame.
#pragma once

#include <cstdint>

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
