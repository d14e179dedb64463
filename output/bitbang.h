// Bit-banged frames for strips on two GPIO pins: every bit is one data-line
// write and one clock pulse through GPSET0 and GPCLR0, paced by busy-waits.
// No system call and no allocation happen during a frame.
#pragma once

#include <cstdint>

#include "output/output.h"

// Sends the start frame, every one of the bytes, and the end frame.
void clockOutBytes(const StripOutput *strip, const uint8_t *bytes, uint32_t byteCount);

// Sends the pixel buffer by the strip's gamma, or else scaled by
// brightnessScale, LED by LED, with no buffer.
void clockOutScaledPixels(const StripOutput *strip);
