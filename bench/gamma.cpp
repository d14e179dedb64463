// The gamma kernels alone, for counting their instructions under callgrind and
// qemu-arm as bench/scale.cpp counts the scaling kernels':
//
//   glowbench_gamma VARIANT LEDS FRAMES
//
// sends a body of LEDS LEDs FRAMES times through the kernel named VARIANT
// ("chosen": the one gammaPixels uses here), at gamma 2.2 and brightness 128.
// VARIANT "brightness" instead rebuilds the table's rows FRAMES times, for a
// new brightness each time, as a strip whose brightness changes every frame
// does (LEDS is then ignored). The runner counts the whole process at FRAMES and at twice FRAMES;
// the difference is FRAMES frames and nothing else. Exit status 2: no such
// kernel on this CPU.
#include "output/gamma.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const GammaVariant *variantNamed(const char *name) {
    if (std::strcmp(name, "chosen") == 0) return &chosenGammaVariant();
    for (size_t i = 0; i < gammaVariantCount; ++i) {
        if (std::strcmp(gammaVariants[i].name, name) == 0)
            return gammaVariants[i].runsHere() ? &gammaVariants[i] : nullptr;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s VARIANT|brightness LEDS FRAMES\n", argv[0]);
        return 1;
    }
    const bool rebuild = std::strcmp(argv[1], "brightness") == 0;
    const GammaVariant *variant = rebuild ? nullptr : variantNamed(argv[1]);
    if (!rebuild && variant == nullptr) {
        std::fprintf(stderr, "%s: no kernel %s on this CPU\n", argv[0], argv[1]);
        return 2;
    }
    const uint32_t leds = uint32_t(std::strtoul(argv[2], nullptr, 10));
    const unsigned long frames = std::strtoul(argv[3], nullptr, 10);
    GammaTable *table = newGammaTable(2.2);
    if (table == nullptr) return 1;
    setGammaBrightness(table, 128);
    // The bench's usual rainbow, so that no channel is trivially zero.
    std::vector<uint8_t> src(leds * 4), dst(leds * 4);
    for (uint32_t i = 0; i < leds; ++i) {
        src[i * 4] = 0xFF;
        src[i * 4 + 1] = uint8_t(i * 7);
        src[i * 4 + 2] = uint8_t(i * 13 + 85);
        src[i * 4 + 3] = uint8_t(i * 29 + 170);
    }
    for (unsigned long f = 0; f < frames; ++f) {
        if (rebuild) {
            // 254 and 255 in turn: the most a rebuild does, every level
            // holding nearly every colour byte.
            setGammaBrightness(table, f % 2 ? 255 : 254);
            asm volatile("" : : "r"(table) : "memory");
            continue;
        }
        variant->kernel(dst.data(), src.data(), leds * 4, *table);
        // Each frame's stores must really happen, as the module's do.
        asm volatile("" : : "r"(dst.data()) : "memory");
    }
    std::printf("%s\n", rebuild ? "brightness" : variant->name);
    freeGammaTable(table);
    return 0;
}
