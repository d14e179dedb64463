// The scenario a process runs in: every GLOWSIM_* setting of its environment
// (sim/README.md lists them), read once as the library loads. A bad value is
// reported on standard error with the variable's name, and the default kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "board_table.h"
#include "faults.h"
#include "led_chain.h"
#include "record_writer.h"
#include "spi_buses.h"
#include "strip_specs.h"

namespace glowsim {

struct Scenario {
    RecordDestination record;
    unsigned trace = traceCalls | traceSpi | traceFrames;

    // The length and colour order of every strip that gives none of its own.
    uint32_t leds = 0;  // 0: a chain grows to what the wire feeds it
    std::string order = LedChain::defaultOrder;
    // The strips on the board's wires. Unless the scenario names them: one
    // behind no gate on each SPI bus that has devices, and one on GPIO pins,
    // the scenario's or the first two the program makes outputs.
    std::vector<StripSpec> strips;

    // nullptr: no board named, which is a board without a device tree or a
    // physical map, whose /dev/mem maps the GPIO block of either BCM283x
    // address and whose command line is the one older firmware wrote.
    const BoardModel *board = nullptr;
    std::string cmdline;  // the board's, unless the scenario gives its own
    bool cmdlineMissing = false;
    bool deviceTree = false;  // the board's /proc/device-tree files exist
    // The bytes of /proc/device-tree/soc/ranges, in place of the board's.
    bool socRangesGiven = false;
    std::string socRanges;

    // The user the program runs as: root, or one without root rights in the
    // groups (UserGroup bits) it is in.
    bool root = true;
    unsigned groups = 0;

    // The spidev devices the board's overlays make, bus by bus.
    std::vector<SpiDeviceId> spiDevices;
    size_t spiBufsiz = 4096;  // spidev's one module parameter, for every device
    unsigned spiAlign = 64;   // ARCH_DMA_MINALIGN of the kernel
    uint32_t spiMaxHz = 125000000;
    bool nullSpi = false;
    bool regsUntraced = false;

    FaultList faults;
};

Scenario scenarioFromEnvironment();

}  // namespace glowsim
