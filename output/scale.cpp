// The scaling kernels behind scalePixels. Every vector kernel works on whole
// vectors of slots and finishes a body that is not a whole number of vectors
// with one more vector that ends at the body's end: the buffers never
// overlap, so the slots done twice get the same bytes twice. Bodies shorter
// than one vector go to the next smaller kernel. Each kernel's loop is its own
// (no shared template), so that its vector step is inlined into code built
// for that kernel's instruction set.
#include "output/scale.h"

#include <cstring>

#include "output/cpu_features.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__aarch64__) || defined(__arm__)
#include <arm_neon.h>
#endif

namespace {

void scalePlain(uint8_t *dst, const uint8_t *src, uint32_t byteCount, uint32_t scale) {
    for (uint32_t i = 0; i < byteCount; i += 4) {
        dst[i + 1] = scaledChannel(scale, src[i + 1]);
        dst[i + 2] = scaledChannel(scale, src[i + 2]);
        dst[i + 3] = scaledChannel(scale, src[i + 3]);
    }
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define GLOWRAIL_SCALE_SWAR 1
// One slot in a 32-bit word, byte 0 lowest. Two 16-bit lanes hold bytes 0
// and 2, two more bytes 1 and 3; a lane's product with a scale below 256 stays
// below 65,536, so one multiplication scales two channels without carries.
inline void scaleSlotSwar(uint8_t *dst, const uint8_t *src, uint32_t scale, uint32_t evenLanes) {
    uint32_t slot;
    std::memcpy(&slot, src, 4);
    const uint32_t even = (slot & evenLanes) * scale;
    const uint32_t odd = ((slot >> 8) & evenLanes) * scale;
    const uint32_t scaled = ((even >> 8) & evenLanes) | (odd & ~evenLanes) | 0xFF;
    std::memcpy(dst, &scaled, 4);
}

// Four slots a turn cut the loop's own share to one instruction per slot.
void scaleSwar32(uint8_t *dst, const uint8_t *src, uint32_t byteCount, uint32_t scale) {
    // The lane mask in a register the compiler cannot see into: Thumb-2
    // could encode it as an immediate, but only a register operand lets
    // "(x >> 8) & mask" be one instruction, as ARM state must do anyway.
    uint32_t evenLanes = 0x00FF00FF;
    asm("" : "+r"(evenLanes));
    const uint8_t *quadsEnd = src + (byteCount & ~15u);
    for (; src != quadsEnd; src += 16, dst += 16) {
        scaleSlotSwar(dst, src, scale, evenLanes);
        scaleSlotSwar(dst + 4, src + 4, scale, evenLanes);
        scaleSlotSwar(dst + 8, src + 8, scale, evenLanes);
        scaleSlotSwar(dst + 12, src + 12, scale, evenLanes);
    }
    for (uint32_t at = 0; at < (byteCount & 15u); at += 4)
        scaleSlotSwar(dst + at, src + at, scale, evenLanes);
}
#endif

#if defined(__x86_64__)

// Each byte widened into the high half of a 16-bit lane is v * 256, and the
// high half of its product with the scale is (v * scale) >> 8.
inline void scale16Bytes(uint8_t *dst, const uint8_t *src, __m128i factor) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i slots = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
    const __m128i low = _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, slots), factor);
    const __m128i high = _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, slots), factor);
    const __m128i scaled = _mm_or_si128(_mm_packus_epi16(low, high), _mm_set1_epi32(0xFF));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), scaled);
}

void scaleSse2(uint8_t *dst, const uint8_t *src, uint32_t byteCount, uint32_t scale) {
    if (byteCount < 16) return scalePlain(dst, src, byteCount, scale);
    const __m128i factor = _mm_set1_epi16(short(scale));
    const uint32_t last = byteCount - 16;
    for (uint32_t at = 0; at < last; at += 16) scale16Bytes(dst + at, src + at, factor);
    scale16Bytes(dst + last, src + last, factor);
}

// The same in 256-bit registers; unpacking and packing both work within each
// 128-bit half, so the slots come back in their order.
__attribute__((target("avx2"))) inline void scale32BytesAvx2(uint8_t *dst, const uint8_t *src,
                                                             __m256i factor) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i slots = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src));
    const __m256i low = _mm256_mulhi_epu16(_mm256_unpacklo_epi8(zero, slots), factor);
    const __m256i high = _mm256_mulhi_epu16(_mm256_unpackhi_epi8(zero, slots), factor);
    const __m256i scaled = _mm256_or_si256(_mm256_packus_epi16(low, high), _mm256_set1_epi32(0xFF));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), scaled);
}

__attribute__((target("avx2"))) void scaleAvx2(uint8_t *dst, const uint8_t *src, uint32_t byteCount,
                                               uint32_t scale) {
    if (byteCount < 32) return scaleSse2(dst, src, byteCount, scale);
    const __m256i factor = _mm256_set1_epi16(short(scale));
    const uint32_t last = byteCount - 32;
    for (uint32_t at = 0; at < last; at += 32) scale32BytesAvx2(dst + at, src + at, factor);
    scale32BytesAvx2(dst + last, src + last, factor);
}

#elif defined(__aarch64__)

// AArch64 has Advanced SIMD on every core, so its kernel needs no test. A
// channel's 16 products are two widening multiplies, whose high bytes,
// (v * scale) >> 8, one uzp2 gathers back in order.
inline uint8x16_t scaledChannels(uint8x16_t values, uint8x16_t factor) {
    const uint16x8_t low = vmull_u8(vget_low_u8(values), vget_low_u8(factor));
    const uint16x8_t high = vmull_high_u8(values, factor);
    return vuzp2q_u8(vreinterpretq_u8_u16(low), vreinterpretq_u8_u16(high));
}

// ld4 splits 16 slots into one register per byte position and st4 weaves
// them back. The channels are written out one by one: GCC keeps a loop over
// them in memory rather than in the registers.
inline void scale64BytesAsimd(uint8_t *dst, const uint8_t *src, uint8x16_t factor) {
    uint8x16x4_t slots = vld4q_u8(src);
    slots.val[0] = vdupq_n_u8(0xFF);
    slots.val[1] = scaledChannels(slots.val[1], factor);
    slots.val[2] = scaledChannels(slots.val[2], factor);
    slots.val[3] = scaledChannels(slots.val[3], factor);
    vst4q_u8(dst, slots);
}

void scaleAsimd(uint8_t *dst, const uint8_t *src, uint32_t byteCount, uint32_t scale) {
    if (byteCount < 64) return scaleSwar32(dst, src, byteCount, scale);
    const uint8x16_t factor = vdupq_n_u8(uint8_t(scale));
    const uint32_t last = byteCount - 64;
    for (uint32_t at = 0; at < last; at += 64) scale64BytesAsimd(dst + at, src + at, factor);
    scale64BytesAsimd(dst + last, src + last, factor);
}

#elif defined(__arm__)

// vld4 splits 8 slots into one register per byte position, and vst4 weaves
// them back, so each channel is one widening multiply and one narrowing shift.
__attribute__((target("fpu=neon"))) inline void scale32BytesNeon(uint8_t *dst, const uint8_t *src,
                                                                 uint8x8_t factor) {
    uint8x8x4_t slots = vld4_u8(src);
    slots.val[0] = vdup_n_u8(0xFF);
    for (int channel = 1; channel < 4; ++channel)
        slots.val[channel] = vshrn_n_u16(vmull_u8(slots.val[channel], factor), 8);
    vst4_u8(dst, slots);
}

__attribute__((target("fpu=neon"))) void scaleNeon(uint8_t *dst, const uint8_t *src,
                                                   uint32_t byteCount, uint32_t scale) {
    if (byteCount < 32) return scaleSwar32(dst, src, byteCount, scale);
    const uint8x8_t factor = vdup_n_u8(uint8_t(scale));
    const uint32_t last = byteCount - 32;
    for (uint32_t at = 0; at < last; at += 32) scale32BytesNeon(dst + at, src + at, factor);
    scale32BytesNeon(dst + last, src + last, factor);
}

#endif

// Chosen once, as the module is loaded, so that a frame pays no test.
const ScaleVariant *const chosen = firstThatRunsHere(scaleVariants, scaleVariantCount);

}  // namespace

const ScaleVariant scaleVariants[] = {
#if defined(__x86_64__)
    {"avx2", scaleAvx2, hasAvx2},
    {"sse2", scaleSse2, inBaseline},
#elif defined(__aarch64__)
    {"asimd", scaleAsimd, inBaseline},
#elif defined(__arm__)
    {"neon", scaleNeon, hasNeon},
#endif
#if defined(GLOWRAIL_SCALE_SWAR)
    {"swar32", scaleSwar32, inBaseline},
#endif
    {"plain", scalePlain, inBaseline},
};
const size_t scaleVariantCount = sizeof scaleVariants / sizeof scaleVariants[0];

const ScaleVariant &chosenScaleVariant() { return *chosen; }

void scalePixels(uint8_t *dst, const uint8_t *src, uint32_t byteCount, uint32_t scale) {
    chosen->kernel(dst, src, byteCount, scale);
}
