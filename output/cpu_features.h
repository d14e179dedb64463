// What this processor runs beyond its architecture's baseline, for the
// kernels that choose their fastest variant once, as the module loads, and
// the table of variants each such kernel chooses from.
#pragma once

#include <cstddef>

#if defined(__x86_64__)
inline bool hasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

inline bool hasSsse3() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}
#elif defined(__arm__)
#include <sys/auxv.h>

// A 32-bit ARM core may lack NEON (the Pi 1 and Zero); the kernel says.
inline bool hasNeon() { return (getauxval(AT_HWCAP) & HWCAP_ARM_NEON) != 0; }
#endif

// For a variant every processor of the family runs.
inline bool inBaseline() { return true; }

// One implementation of a kernel, and whether this CPU can run it.
template <typename Kernel>
struct KernelVariant {
    const char *name;
    Kernel kernel;
    bool (*runsHere)();
};

// The first of `count` variants, in order of preference, that this CPU runs;
// the last, which must run anywhere, if none before it does.
template <typename Kernel>
const KernelVariant<Kernel> *firstThatRunsHere(const KernelVariant<Kernel> *variants,
                                               size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (variants[i].runsHere()) return &variants[i];
    }
    return &variants[count - 1];
}
