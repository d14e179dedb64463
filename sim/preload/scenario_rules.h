// The bounds of the scenario's settings. The preload library holds its
// environment to them, and glowsim its options, which become that
// environment: one rule, so that glowsim refuses exactly what the library
// would otherwise warn about and ignore.
#pragma once

#include <cstdio>

namespace glowsim {

constexpr unsigned long long maxLeds = 1000000;
constexpr unsigned long long maxSpiBufsiz = 1ull << 30;
constexpr unsigned long long maxSpiAlign = 4096;
// The strip hangs on pins of the first GPIO bank, where the module's GPIO
// strips do: 0 to stripPinCount - 1.
constexpr unsigned stripPinCount = 32;

// ARCH_DMA_MINALIGN is a power of two on every architecture.
constexpr bool validSpiAlign(unsigned long long n) {
    return n > 0 && n <= maxSpiAlign && (n & (n - 1)) == 0;
}

// "<data>,<clock>": two different pins of the strip's.
inline bool parseStripPins(const char *text, int *data, int *clock) {
    unsigned d = 0, c = 0;
    char extra;
    if (std::sscanf(text, "%u,%u%c", &d, &c, &extra) != 2 || d >= stripPinCount ||
        c >= stripPinCount || d == c)
        return false;
    *data = int(d);
    *clock = int(c);
    return true;
}

}  // namespace glowsim
