// The scaling kernels alone, for counting their instructions where callgrind
// does not run (under qemu-arm) and for the kernels a CPU would not choose:
//
//   glowbench_scale VARIANT LEDS FRAMES
//
// scales a body of LEDS LEDs FRAMES times with the kernel named VARIANT
// ("chosen": the one scalePixels uses here). The runner counts the whole
// process at FRAMES and at twice FRAMES; the difference is FRAMES frames of
// scaling and nothing else. Exit status 2: no such kernel on this CPU.
#include "output/scale.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const ScaleVariant *variantNamed(const char *name) {
    if (std::strcmp(name, "chosen") == 0) return &chosenScaleVariant();
    for (size_t i = 0; i < scaleVariantCount; ++i) {
        if (std::strcmp(scaleVariants[i].name, name) == 0)
            return scaleVariants[i].runsHere() ? &scaleVariants[i] : nullptr;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s VARIANT LEDS FRAMES\n", argv[0]);
        return 1;
    }
    const ScaleVariant *variant = variantNamed(argv[1]);
    if (variant == nullptr) {
        std::fprintf(stderr, "%s: no kernel %s on this CPU\n", argv[0], argv[1]);
        return 2;
    }
    const uint32_t leds = uint32_t(std::strtoul(argv[2], nullptr, 10));
    const unsigned long frames = std::strtoul(argv[3], nullptr, 10);
    // The bench's usual rainbow, so that no channel is trivially zero.
    std::vector<uint8_t> src(leds * 4), dst(leds * 4, 0xFF);
    for (uint32_t i = 0; i < leds; ++i) {
        src[i * 4] = 0xFF;
        src[i * 4 + 1] = uint8_t(i * 7);
        src[i * 4 + 2] = uint8_t(i * 13 + 85);
        src[i * 4 + 3] = uint8_t(i * 29 + 170);
    }
    for (unsigned long f = 0; f < frames; ++f) {
        variant->kernel(dst.data(), src.data(), leds * 4, 128);
        // Each frame's stores must really happen, as the module's do.
        asm volatile("" : : "r"(dst.data()) : "memory");
    }
    std::printf("%s\n", variant->name);
    return 0;
}
