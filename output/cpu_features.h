// What this processor runs beyond its architecture's baseline, for the
// kernels that choose their fastest variant once, as the module loads.
#pragma once

#if defined(__x86_64__)
inline bool hasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#endif
