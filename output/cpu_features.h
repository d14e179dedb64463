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
