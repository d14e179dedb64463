// LED slots from packed RGB, the form a run of LEDs takes whole from a
// buffer (an image row, a numpy array): 3 bytes per LED, red, green, blue,
// into 4-byte slots with the colours at the strip's offsets. The fastest
// kernel this processor runs does it: SSSE3's byte shuffle on x86-64 where
// the CPU has it, NEON's interleaving loads and stores on AArch64 and on ARM
// where the kernel reports it, else a plain loop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "output/cpu_features.h"

// Where an LED's three colours go in its slot: a byte each, 1 to 3, no two
// the same (byte 0 is the slot's 0xFF).
struct SlotOffsets {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

// Writes the colours of `count` LEDs from `rgb` (3 * count bytes) into the
// `count` slots at `slots`. Byte 0 of every slot must already be 0xFF; a
// kernel may store 0xFF there again but nothing else. The buffers must not
// overlap.
void slotsFromPackedRgb(uint8_t *slots, const uint8_t *rgb, uint32_t count, SlotOffsets offsets);

using PackedRgbKernel = void (*)(uint8_t *slots, const uint8_t *rgb, uint32_t count,
                                 SlotOffsets offsets);

// One implementation of slotsFromPackedRgb, and whether this CPU can run it.
using PackedRgbVariant = KernelVariant<PackedRgbKernel>;

// Every implementation built for this processor family, the preferred first
// and the plain loop, which runs anywhere, last; for the test and the bench.
extern const PackedRgbVariant packedRgbVariants[];
extern const size_t packedRgbVariantCount;

// The variant slotsFromPackedRgb uses on this CPU.
const PackedRgbVariant &chosenPackedRgbVariant();
