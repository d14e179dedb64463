// The gamma tables and the kernels behind gammaPixels. Like the scaling
// kernels, every vector kernel works on whole vectors of slots and finishes a
// body that is not a whole number of vectors with one more vector that ends
// at the body's end (the buffers never overlap, so the slots done twice get
// the same bytes twice), and bodies shorter than one vector go to the next
// smaller kernel.
#include "output/gamma.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "output/cpu_features.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr double fullLight = 65535;

// std::lround for a value from 0 up, without the call, which was most of a
// rebuild's cost. The sum can round up past the value's rounding only for
// the double just under one half; the exact comparison with the half below
// the result undoes that.
long roundHalfUp(double value) {
    const long rounded = long(value + 0.5);
    return rounded - (value < rounded - 0.5);
}

uint8_t byteAtLevel(double target, uint32_t level) {
    const long byte = roundHalfUp(target * 31 / (level * 257));
    return uint8_t(byte > 255 ? 255 : byte);
}

bool always() { return true; }

void gammaPlain(uint8_t *dst, const uint8_t *src, uint32_t byteCount, const GammaTable &table) {
    // Two LEDs a turn halve the loop's own share.
    const uint8_t *end = src + byteCount;
    if (byteCount & 4) {
        gammaLed(dst, src, table);
        src += 4, dst += 4;
    }
    for (; src != end; src += 8, dst += 8) {
        gammaLed(dst, src, table);
        gammaLed(dst + 4, src + 4, table);
    }
}

#if defined(__x86_64__)

// Four slots: the largest colour byte of each found at once, then the
// lookups one at a time.
inline void gamma16BytesSse2(uint8_t *dst, const uint8_t *src, const GammaTable &table) {
    const __m128i slots = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
    const __m128i largest = _mm_and_si128(
        _mm_max_epu8(_mm_max_epu8(_mm_srli_epi32(slots, 8), _mm_srli_epi32(slots, 16)),
                     _mm_srli_epi32(slots, 24)),
        _mm_set1_epi32(0xFF));
    alignas(16) uint32_t largestOf[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(largestOf), largest);
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) gammaLedAt(dst + 4 * i, src + 4 * i, table, largestOf[i]);
}

void gammaSse2(uint8_t *dst, const uint8_t *src, uint32_t byteCount, const GammaTable &table) {
    if (byteCount < 16) return gammaPlain(dst, src, byteCount, table);
    const uint32_t last = byteCount - 16;
    for (uint32_t at = 0; at < last; at += 16) gamma16BytesSse2(dst + at, src + at, table);
    gamma16BytesSse2(dst + last, src + last, table);
}

// Eight slots: the largest colour byte of each found at once, then the
// lookups one at a time. Gathers need under a third of the instructions, but
// on the AMD EPYC the bench ran on the same frames took 40% longer with them.
__attribute__((target("avx2"))) inline void gamma32BytesAvx2(uint8_t *dst, const uint8_t *src,
                                                             const GammaTable &table) {
    const __m256i slots = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src));
    const __m256i largest = _mm256_and_si256(
        _mm256_max_epu8(_mm256_max_epu8(_mm256_srli_epi32(slots, 8), _mm256_srli_epi32(slots, 16)),
                        _mm256_srli_epi32(slots, 24)),
        _mm256_set1_epi32(0xFF));
    alignas(32) uint32_t largestOf[8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(largestOf), largest);
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) gammaLedAt(dst + 4 * i, src + 4 * i, table, largestOf[i]);
}

__attribute__((target("avx2"))) void gammaAvx2(uint8_t *dst, const uint8_t *src, uint32_t byteCount,
                                               const GammaTable &table) {
    if (byteCount < 32) return gammaSse2(dst, src, byteCount, table);
    const uint32_t last = byteCount - 32;
    for (uint32_t at = 0; at < last; at += 32) gamma32BytesAvx2(dst + at, src + at, table);
    gamma32BytesAvx2(dst + last, src + last, table);
}

#endif

const GammaVariant *firstThatRunsHere() {
    for (size_t i = 0; i < gammaVariantCount; ++i) {
        if (gammaVariants[i].runsHere()) return &gammaVariants[i];
    }
    return &gammaVariants[gammaVariantCount - 1];
}

// Chosen once, as the module is loaded, so that a frame pays no test.
const GammaVariant *const chosen = firstThatRunsHere();

// The rows for the table's brightness: for each level, the bytes of every
// colour byte that an LED of that level can have, which are the colour bytes
// of that level and below (T grows with the colour byte, so the levels do).
void buildRows(GammaTable *table) {
    const double share = table->brightness / 255.0;
    double target[256];
    uint32_t level[256];
    uint32_t l = 1;
    for (int c = 0; c < 256; ++c) {
        target[c] = table->fullTarget[c] * share;
        while (l < highestLevel && target[c] * 31 > l * fullLight) ++l;
        level[c] = l;
        table->rowOf[c] = gammaRowStart(l);
    }
    for (int c = 0; c < 256; ++c) {
        for (l = level[c]; l <= level[255]; ++l)
            table->levelBytes[gammaRowStart(l) + c] = byteAtLevel(target[c], l);
    }
}

}  // namespace

const GammaVariant gammaVariants[] = {
#if defined(__x86_64__)
    {"avx2", gammaAvx2, hasAvx2},
    {"sse2", gammaSse2, always},
#endif
    {"plain", gammaPlain, always},
};
const size_t gammaVariantCount = sizeof gammaVariants / sizeof gammaVariants[0];

const GammaVariant &chosenGammaVariant() { return *chosen; }

void gammaPixels(uint8_t *dst, const uint8_t *src, uint32_t byteCount, const GammaTable &table) {
    chosen->kernel(dst, src, byteCount, table);
}

GammaTable *newGammaTable(double gamma) {
    auto *table = static_cast<GammaTable *>(std::malloc(sizeof(GammaTable)));
    if (table == nullptr) return nullptr;
    // Entries no LED reads are still defined, for the memory checkers.
    std::memset(table, 0, sizeof *table);
    for (int c = 0; c < 256; ++c) table->fullTarget[c] = fullLight * std::pow(c / 255.0, gamma);
    table->brightness = 255;
    buildRows(table);
    return table;
}

void freeGammaTable(GammaTable *table) { std::free(table); }

void setGammaBrightness(GammaTable *table, uint8_t brightness) {
    if (table->brightness == brightness) return;
    table->brightness = brightness;
    buildRows(table);
}
