// Gamma through the LEDs' 5-bit level. An APA102 gives its light as the
// product of its 5-bit level L and its colour byte, so a strip with a gamma
// sends, for each LED, the lowest level that holds the light its brightest
// channel asks for, and the bytes that come nearest each channel's light at
// that level: dim colours then keep their hue and about 13 bits of range
// instead of 8.
//
// The rule, for an LED whose colour bytes (slot bytes 1 to 3) are c, at the
// strip's gamma g and the user brightness b (0 to 255, 255 standing for full):
//   1. each channel's target light is T = 65535 * (c / 255)^g * (b / 255);
//   2. the level L is the smallest of 1 to 31 with max(T) * 31 <= L * 65535;
//   3. each channel's byte is round(T * 31 / (L * 257)), halves up, at most
//      255;
//   4. the LED's first byte is 0xE0 | L.
// T is a real number, computed in double as written. The LED then gives
// L/31 * byte/255 of its full light, within half a byte step at its level of
// T / 65535.
//
// For one strip and brightness, T depends on the colour byte alone and grows
// with it, so an LED's level is the level of its largest colour byte, and
// each byte it sends depends only on its colour byte and that level: two
// tables, which every road reads, hold the whole rule. Whole buffers go
// through the fastest kernel this processor runs (AVX2 where the CPU has it,
// else SSE2, on x86-64; the plain loop elsewhere); the roads that send LED by
// LED call gammaLed.
#pragma once

#include <cstddef>
#include <cstdint>

// The strip's gamma lies in this range; the owner checks it.
constexpr double leastGamma = 1.0;
constexpr double mostGamma = 3.0;

// The highest 5-bit level.
constexpr uint32_t highestLevel = 31;

// Level L's row of bytes in a GammaTable starts at gammaRowStart(L). Rows are
// 257 bytes apart, so that the start's low byte is 0xE0 | L, the LED's first
// byte: one word looked up by the largest colour byte gives both.
constexpr uint32_t gammaRowStart(uint32_t level) { return 0xE0 + 257 * level; }

struct GammaTable {
    static constexpr uint32_t levelBytesSize = gammaRowStart(highestLevel) + 256;

    // 65535 * (c / 255)^gamma for each colour byte c: the targets at full
    // brightness, fixed for the strip's life.
    double fullTarget[256];
    // The user brightness the tables below hold the rule for.
    uint8_t brightness;
    // gammaRowStart(L) for the level L of an LED whose largest colour byte is c,
    // its first byte in the low byte.
    uint32_t rowOf[256];
    // levelBytes[gammaRowStart(L) + c]: the byte colour byte c sends at level L, for
    // every level an LED with that colour byte can have at this brightness.
    uint8_t levelBytes[levelBytesSize];
};

// A strip's table for `gamma` (any positive value; a strip takes leastGamma to
// mostGamma), holding the rule for brightness 255. malloc()ed: nullptr when
// no memory is to be had. freeGammaTable releases it.
GammaTable *newGammaTable(double gamma);
void freeGammaTable(GammaTable *table);

// Makes the table hold the rule for the user brightness `brightness`, as
// getBrightness() gives it (255 for a new strip). A brightness other than the
// last one costs one rebuild of the rows, at most 31 of 256 bytes; the same
// brightness again costs nothing. Call it before a frame, never while another
// thread reads the table.
void setGammaBrightness(GammaTable *table, uint8_t brightness);

// One LED by the rule, for the slot at `src` whose largest colour byte is
// `largest`: its 4-byte LED frame into `dst`.
inline void gammaLedAt(uint8_t *dst, const uint8_t *src, const GammaTable &table, size_t largest) {
    // Indexes as wide as a pointer, so that none needs widening.
    const size_t first = src[1], second = src[2], third = src[3];
    const size_t start = table.rowOf[largest];
    dst[0] = uint8_t(start);
    const uint8_t *row = table.levelBytes + start;
    dst[1] = row[first];
    dst[2] = row[second];
    dst[3] = row[third];
}

// One LED by the rule: the 4-byte LED frame for the slot at `src` into `dst`.
inline void gammaLed(uint8_t *dst, const uint8_t *src, const GammaTable &table) {
    const size_t first = src[1], second = src[2], third = src[3];
    size_t largest = first;
    if (second > largest) largest = second;
    if (third > largest) largest = third;
    gammaLedAt(dst, src, table, largest);
}

// Writes `byteCount` bytes (a multiple of 4) of LED frames to `dst`, one for
// each slot of `src` as gammaLed makes it, byte 0 included. The two buffers
// must not overlap.
void gammaPixels(uint8_t *dst, const uint8_t *src, uint32_t byteCount, const GammaTable &table);

using GammaKernel = void (*)(uint8_t *dst, const uint8_t *src, uint32_t byteCount,
                             const GammaTable &table);

// One implementation of gammaPixels, and whether this CPU can run it.
struct GammaVariant {
    const char *name;
    GammaKernel kernel;
    bool (*runsHere)();
};

// Every implementation built for this processor family, the one gammaPixels
// prefers first and the plain loop, which runs anywhere, last. For the
// exhaustive test and the bench, which compare them all.
extern const GammaVariant gammaVariants[];
extern const size_t gammaVariantCount;

// The variant gammaPixels uses on this CPU.
const GammaVariant &chosenGammaVariant();
