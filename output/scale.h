// Brightness scaling of a whole frame body, with the fastest kernel this
// processor runs: SSE2 (every x86-64) or AVX2 where the CPU has it; Advanced
// SIMD on AArch64, which every core has; on 32-bit ARM, NEON where the kernel
// reports it, else a 32-bit SWAR loop, so that one ARMv6 build serves every
// board.
#pragma once

#include <cstddef>
#include <cstdint>

// A colour byte at brightnessScale s (1 to 255): a division by 256, rounded
// down, so full scale sends 255 as 254.
inline uint8_t scaledChannel(uint32_t scale, uint8_t value) {
    return uint8_t((scale * value) >> 8);
}

// Writes `byteCount` bytes (a multiple of 4) of LED slots from `src` to
// `dst`: bytes 1 to 3 of each slot become (scale * value) >> 8, as
// scaledChannel computes them, for scale 0 to 255. Byte 0 of every
// destination slot must already be 0xFF; a kernel may store 0xFF there again
// but nothing else. The two buffers must not overlap.
void scalePixels(uint8_t *dst, const uint8_t *src, uint32_t byteCount, uint32_t scale);

using ScaleKernel = void (*)(uint8_t *dst, const uint8_t *src, uint32_t byteCount, uint32_t scale);

// One implementation of scalePixels, and whether this CPU can run it.
struct ScaleVariant {
    const char *name;
    ScaleKernel kernel;
    bool (*runsHere)();
};

// Every implementation built for this processor family, the one scalePixels
// prefers first and the plain byte loop, which runs anywhere, last. For the
// exhaustive test and the bench, which compare them all.
extern const ScaleVariant scaleVariants[];
extern const size_t scaleVariantCount;

// The variant scalePixels uses on this CPU.
const ScaleVariant &chosenScaleVariant();
