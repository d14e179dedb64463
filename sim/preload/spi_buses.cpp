#include "spi_buses.h"

#include <linux/spi/spidev.h>

#include <cstring>

namespace glowsim {

namespace {

// CE0 and CE1 of SPI0 (gpio-line-names of the Pi's device trees), and CE0 to
// CE2 of SPI1 (the cs-gpios of the auxiliary SPI's binding).
constexpr unsigned spi0ChipSelects[] = {8, 7};
constexpr unsigned spi1ChipSelects[] = {18, 17, 16};

// BCM2835_SPI_MODE_BITS of spi-bcm2835.c, and the auxiliary SPI's
// host->mode_bits of spi-bcm2835aux.c: no clock phase and no three wires
// there, and no LSB first on either.
constexpr uint32_t spi0Modes = SPI_CPOL | SPI_CPHA | SPI_CS_HIGH | SPI_NO_CS | SPI_3WIRE;
constexpr uint32_t spi1Modes = SPI_CPOL | SPI_CS_HIGH | SPI_NO_CS;

const SpiController controllers[] = {
    {0, "SPI0", 10, 11, all(spi0ChipSelects), spi0Modes},
    {1, "SPI1", 20, 21, all(spi1ChipSelects), spi1Modes},
};

const SpiOverlay overlays[] = {
    {"spi0-1cs", 0, 1}, {"spi0-2cs", 0, 2}, {"spi1-1cs", 1, 1},
    {"spi1-2cs", 1, 2}, {"spi1-3cs", 1, 3},
};

const SpiOverlay *overlayNamed(const std::string &name) {
    for (const SpiOverlay &o : overlays) {
        if (name == o.name) return &o;
    }
    return nullptr;
}

// A decimal number as the kernel prints one: no sign, no leading zero.
bool takeNumber(const char **text, unsigned maximum, unsigned *value) {
    const char *p = *text;
    if (*p < '0' || *p > '9' || (*p == '0' && p[1] >= '0' && p[1] <= '9')) return false;
    unsigned long n = 0;
    while (*p >= '0' && *p <= '9') {
        n = n * 10 + unsigned(*p++ - '0');
        if (n > maximum) return false;
    }
    *value = unsigned(n);
    *text = p;
    return true;
}

}  // namespace

Span<SpiController> spiControllers() { return all(controllers); }

const SpiController *spiControllerOnBus(unsigned bus) {
    for (const SpiController &c : controllers) {
        if (c.bus == bus) return &c;
    }
    return nullptr;
}

Span<SpiOverlay> spiOverlays() { return all(overlays); }

std::string spiOverlayNames() {
    std::string names;
    for (const SpiOverlay &o : overlays) names += (names.empty() ? "" : ", ") + std::string(o.name);
    return names;
}

bool parseSpiOverlays(const char *list, std::vector<SpiDeviceId> *devices, std::string *why) {
    std::vector<SpiDeviceId> made;
    if (std::strcmp(list, "off") == 0) {
        *devices = made;
        return true;
    }
    std::string text = list;
    std::vector<unsigned> buses;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        std::string name = text.substr(start, comma == std::string::npos ? comma : comma - start);
        const SpiOverlay *overlay = overlayNamed(name);
        if (overlay == nullptr) {
            *why = "not off or a list of " + spiOverlayNames() + ": " + name;
            return false;
        }
        for (unsigned bus : buses) {
            if (bus == overlay->bus) {
                *why = "two overlays for SPI" + std::to_string(bus) + ": " + text;
                return false;
            }
        }
        buses.push_back(overlay->bus);
        for (unsigned cs = 0; cs < overlay->devices; ++cs) made.push_back({overlay->bus, cs});
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    *devices = made;
    return true;
}

bool parseSpidevPath(const char *path, SpiDeviceId *device) {
    static const char prefix[] = "/dev/spidev";
    if (path == nullptr || std::strncmp(path, prefix, sizeof prefix - 1) != 0) return false;
    const char *p = path + sizeof prefix - 1;
    // The kernel's bus numbers are signed 16-bit, its chip selects 8-bit.
    SpiDeviceId id;
    if (!takeNumber(&p, 32767, &id.bus) || *p++ != '.' || !takeNumber(&p, 255, &id.chipSelect) ||
        *p != '\0') {
        return false;
    }
    *device = id;
    return true;
}

std::string spidevPath(const SpiDeviceId &device) {
    return "/dev/spidev" + std::to_string(device.bus) + "." + std::to_string(device.chipSelect);
}

}  // namespace glowsim
