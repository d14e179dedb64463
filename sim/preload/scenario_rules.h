// The bounds of the scenario's settings. The preload library holds its
// environment to them, and glowsim its options, which become that
// environment: one rule, so that glowsim refuses exactly what the library
// would otherwise warn about and ignore.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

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

// The groups a user without root rights may be in, for the device nodes that
// Raspberry Pi OS's udev rules give to a group: /dev/gpiomem* to gpio,
// /dev/spidev* to spi.
enum UserGroup : unsigned { gpioGroup = 1u << 0, spiGroup = 1u << 1 };

struct KnownGroup {
    const char *name;
    unsigned bit;
};
constexpr KnownGroup userGroups[] = {{"gpio", gpioGroup}, {"spi", spiGroup}};

// "gpio, spi", for messages and help.
inline std::string userGroupNames() {
    std::string names;
    for (const KnownGroup &g : userGroups)
        names += (names.empty() ? "" : ", ") + std::string(g.name);
    return names;
}

// "gpio", "gpio,spi", or "" for none; false for a name of no known group.
inline bool parseUserGroups(const char *text, unsigned *groups) {
    unsigned found = 0;
    for (const char *at = text; *at != '\0';) {
        const char *end = std::strchr(at, ',');
        const size_t length = end ? size_t(end - at) : std::strlen(at);
        unsigned bit = 0;
        for (const KnownGroup &g : userGroups) {
            if (std::strlen(g.name) == length && std::strncmp(g.name, at, length) == 0) bit = g.bit;
        }
        if (bit == 0) return false;
        found |= bit;
        at += length;
        if (*at == ',' && *++at == '\0') return false;
    }
    *groups = found;
    return true;
}

}  // namespace glowsim
