// The kernels behind slotsFromPackedRgb. A vector kernel takes whole vectors
// of LEDs and leaves the few LEDs at the end, fewer than a vector's worth, to
// the plain loop or to one more vector that ends where the input ends.
#include "output/packed_rgb.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
// AArch64 has Advanced SIMD on every core: its kernel needs no target of its
// own and no test.
#define GLOWRAIL_NEON_CODE
#elif defined(__arm__)
#include <arm_neon.h>
// The module is built for VFP; the NEON kernel alone is built for NEON, and
// runs only where the kernel reports it.
#define GLOWRAIL_NEON_CODE __attribute__((target("fpu=neon")))
#endif

namespace {

constexpr uint32_t rgbBytes = 3;
constexpr uint32_t slotBytes = 4;

void packPlain(uint8_t *slots, const uint8_t *rgb, uint32_t count, SlotOffsets offsets) {
    for (uint32_t led = 0; led < count; ++led, slots += slotBytes, rgb += rgbBytes) {
        slots[offsets.red] = rgb[0];
        slots[offsets.green] = rgb[1];
        slots[offsets.blue] = rgb[2];
    }
}

#if defined(__x86_64__)

// 16 input bytes hold 4 LEDs' 12 from byte `first` on; the shuffle puts them
// in 4 slots, with 0 in each byte 0, which the marks then set to 0xFF.
__attribute__((target("ssse3"))) __m128i shuffleFor(SlotOffsets offsets, int first) {
    alignas(16) int8_t lanes[16];
    for (int led = 0; led < 4; ++led) {
        int8_t *slot = lanes + slotBytes * led;
        slot[0] = -128;  // a lane with its top bit set is zeroed
        slot[offsets.red] = int8_t(first + int(rgbBytes) * led);
        slot[offsets.green] = int8_t(first + int(rgbBytes) * led + 1);
        slot[offsets.blue] = int8_t(first + int(rgbBytes) * led + 2);
    }
    return _mm_load_si128(reinterpret_cast<const __m128i *>(lanes));
}

__attribute__((target("ssse3"))) inline void pack4Ssse3(uint8_t *slots, const uint8_t *input,
                                                        __m128i shuffle, __m128i marks) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(input));
    const __m128i packed = _mm_or_si128(_mm_shuffle_epi8(bytes, shuffle), marks);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(slots), packed);
}

// Each load takes 16 bytes for 4 LEDs' 12, so the loop stops while 16 bytes
// are left; the last 4 LEDs come from the last 16 bytes of the input.
__attribute__((target("ssse3"))) void packSsse3(uint8_t *slots, const uint8_t *rgb, uint32_t count,
                                                SlotOffsets offsets) {
    constexpr uint32_t leds = 4, loadBytes = 16;
    if (rgbBytes * count < loadBytes) return packPlain(slots, rgb, count, offsets);
    const __m128i marks = _mm_set1_epi32(0xFF);
    const __m128i shuffle = shuffleFor(offsets, 0);
    uint32_t led = 0;
    for (; rgbBytes * led + loadBytes <= rgbBytes * count; led += leds) {
        pack4Ssse3(slots + slotBytes * led, rgb + rgbBytes * led, shuffle, marks);
    }
    const uint32_t last = count - leds;
    if (led < last) packPlain(slots + slotBytes * led, rgb + rgbBytes * led, last - led, offsets);
    pack4Ssse3(slots + slotBytes * last, rgb + rgbBytes * count - loadBytes,
               shuffleFor(offsets, int(loadBytes - leds * rgbBytes)), marks);
}

#elif defined(__aarch64__) || defined(__arm__)

// vld3 splits 16 LEDs into one register per colour and vst4 weaves them into
// slots; the offsets choose the registers, so each order has its own loop.
template <int red, int green, int blue>
GLOWRAIL_NEON_CODE void packNeonInOrder(uint8_t *slots, const uint8_t *rgb, uint32_t count) {
    constexpr uint32_t leds = 16;
    uint32_t led = 0;
    for (; led + leds <= count; led += leds) {
        const uint8x16x3_t colours = vld3q_u8(rgb + rgbBytes * led);
        uint8x16x4_t slot;
        slot.val[0] = vdupq_n_u8(0xFF);
        slot.val[red] = colours.val[0];
        slot.val[green] = colours.val[1];
        slot.val[blue] = colours.val[2];
        vst4q_u8(slots + slotBytes * led, slot);
    }
    packPlain(slots + slotBytes * led, rgb + rgbBytes * led, count - led,
              SlotOffsets{uint8_t(red), uint8_t(green), uint8_t(blue)});
}

GLOWRAIL_NEON_CODE void packNeon(uint8_t *slots, const uint8_t *rgb, uint32_t count,
                                 SlotOffsets offsets) {
    switch (offsets.red * 16 + offsets.green * 4 + offsets.blue) {
        case 1 * 16 + 2 * 4 + 3:
            return packNeonInOrder<1, 2, 3>(slots, rgb, count);
        case 1 * 16 + 3 * 4 + 2:
            return packNeonInOrder<1, 3, 2>(slots, rgb, count);
        case 2 * 16 + 1 * 4 + 3:
            return packNeonInOrder<2, 1, 3>(slots, rgb, count);
        case 2 * 16 + 3 * 4 + 1:
            return packNeonInOrder<2, 3, 1>(slots, rgb, count);
        case 3 * 16 + 1 * 4 + 2:
            return packNeonInOrder<3, 1, 2>(slots, rgb, count);
        case 3 * 16 + 2 * 4 + 1:
            return packNeonInOrder<3, 2, 1>(slots, rgb, count);
        default:
            return packPlain(slots, rgb, count, offsets);
    }
}

#endif

// Chosen once, as the module is loaded, so that an assignment pays no test.
const PackedRgbVariant *const chosen = firstThatRunsHere(packedRgbVariants, packedRgbVariantCount);

}  // namespace

const PackedRgbVariant packedRgbVariants[] = {
#if defined(__x86_64__)
    {"ssse3", packSsse3, hasSsse3},
#elif defined(__aarch64__)
    {"asimd", packNeon, inBaseline},
#elif defined(__arm__)
    {"neon", packNeon, hasNeon},
#endif
    {"plain", packPlain, inBaseline},
};
const size_t packedRgbVariantCount = sizeof packedRgbVariants / sizeof packedRgbVariants[0];

const PackedRgbVariant &chosenPackedRgbVariant() { return *chosen; }

void slotsFromPackedRgb(uint8_t *slots, const uint8_t *rgb, uint32_t count, SlotOffsets offsets) {
    chosen->kernel(slots, rgb, count, offsets);
}
