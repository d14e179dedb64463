// The SoC's SPI controllers as a program sees them through spidev, one row
// each, and the overlays that give them devices: which /dev/spidev<bus>.<cs>
// exist is the board's configuration, as config.txt's dtparam=spi=on and
// dtoverlay=spi1-3cs make it. sim/README.md says where each value comes from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board_table.h"

namespace glowsim {

struct SpiController {
    unsigned bus;      // spidev's bus number: the device tree's spi<bus> alias
    const char *name;  // "SPI0"
    // The GPIO its data output and clock leave on, and those of its CE lines,
    // CE0 first.
    unsigned mosiPin, sclkPin;
    Span<unsigned> chipSelectPins;
    // The SPI modes its kernel driver declares (mode_bits), against which the
    // SPI core checks each device's new mode.
    uint32_t modeBits;
};

// An overlay that gives a controller spidev devices, one per CE line from
// CE0: /dev/spidev<bus>.0 to /dev/spidev<bus>.<devices - 1>.
struct SpiOverlay {
    const char *name;  // as config.txt names it
    unsigned bus;
    unsigned devices;
};

// One spidev device of the board's.
struct SpiDeviceId {
    unsigned bus, chipSelect;
    bool operator==(const SpiDeviceId &o) const {
        return bus == o.bus && chipSelect == o.chipSelect;
    }
};

Span<SpiController> spiControllers();
const SpiController *spiControllerOnBus(unsigned bus);  // nullptr for no such bus
Span<SpiOverlay> spiOverlays();
std::string spiOverlayNames();  // "spi0-1cs, spi0-2cs, ...", for messages

// What dtparam=spi=on enables: SPI0 with both its CE lines.
constexpr char defaultSpiOverlays[] = "spi0-2cs";

// A comma list of overlays, such as "spi0-2cs,spi1-3cs", or "off" for none,
// as the devices it makes, bus by bus. At most one overlay per bus. False,
// with `why` saying what was wrong, for an unknown name or a second overlay
// of a bus.
bool parseSpiOverlays(const char *list, std::vector<SpiDeviceId> *devices, std::string *why);

// "/dev/spidev<bus>.<chipSelect>" as spidev names its nodes ("spidev%d.%d");
// false for any other path.
bool parseSpidevPath(const char *path, SpiDeviceId *device);
std::string spidevPath(const SpiDeviceId &device);

}  // namespace glowsim
