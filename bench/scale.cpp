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
#include <vector>

#include "bench/kernel_bench.h"

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s VARIANT LEDS FRAMES\n", argv[0]);
        return 1;
    }
    const ScaleVariant *variant =
        variantNamed(argv[1], scaleVariants, scaleVariantCount, chosenScaleVariant());
    if (variant == nullptr) {
        std::fprintf(stderr, "%s: no kernel %s on this CPU\n", argv[0], argv[1]);
        return 2;
    }
    const uint32_t leds = uint32_t(std::strtoul(argv[2], nullptr, 10));
    const unsigned long frames = std::strtoul(argv[3], nullptr, 10);
    const std::vector<uint8_t> src = rainbowSlots(leds);
    std::vector<uint8_t> dst(leds * 4, 0xFF);
    for (unsigned long f = 0; f < frames; ++f) {
        variant->kernel(dst.data(), src.data(), leds * 4, 128);
        // Each frame's stores must really happen, as the module's do.
        asm volatile("" : : "r"(dst.data()) : "memory");
    }
    std::printf("%s\n", variant->name);
    return 0;
}
