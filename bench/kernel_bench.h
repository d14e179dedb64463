// What the kernel benches (scale.cpp, gamma.cpp) share: the variant a
// command line names, and the body they run on.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "output/cpu_features.h"

// The variant named `name` ("chosen": the one the module uses here), or
// nullptr where there is none of that name or this CPU cannot run it.
template <typename Kernel>
const KernelVariant<Kernel> *variantNamed(const char *name, const KernelVariant<Kernel> *variants,
                                          size_t count, const KernelVariant<Kernel> &chosen) {
    if (std::strcmp(name, "chosen") == 0) return &chosen;
    for (size_t i = 0; i < count; ++i) {
        if (std::strcmp(variants[i].name, name) == 0)
            return variants[i].runsHere() ? &variants[i] : nullptr;
    }
    return nullptr;
}

// The bench's usual rainbow as LED slots, so that no channel is trivially
// zero.
inline std::vector<uint8_t> rainbowSlots(uint32_t leds) {
    std::vector<uint8_t> slots(leds * 4);
    for (uint32_t i = 0; i < leds; ++i) {
        slots[i * 4] = 0xFF;
        slots[i * 4 + 1] = uint8_t(i * 7);
        slots[i * 4 + 2] = uint8_t(i * 13 + 85);
        slots[i * 4 + 3] = uint8_t(i * 29 + 170);
    }
    return slots;
}
