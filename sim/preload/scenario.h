// The scenario a process runs in: every GLOWSIM_* setting of its environment
// (sim/README.md lists them), read once as the library loads. A bad value is
// reported on standard error with the variable's name, and the default kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "board_table.h"
#include "faults.h"
#include "record_writer.h"

namespace glowsim {

struct Scenario {
    int recordFd = -1;  // the record's descriptor, or -1 for none
    unsigned trace = traceCalls | traceSpi | traceFrames;

    uint32_t leds = 0;  // 0: the chain grows to what the wire feeds it
    std::string order = "brg";
    int dataPin = -1, clockPin = -1;  // -1: taken from the first two outputs

    const BoardModel *board = &defaultBoard();
    std::string cmdline;  // the board's, unless the scenario gives its own
    bool cmdlineMissing = false;
    bool noRoot = false;

    size_t spiBufsiz = 4096;
    uint32_t spiMaxHz = 125000000;
    bool nullSpi = false;
    bool regsUntraced = false;

    FaultList faults;
};

Scenario scenarioFromEnvironment();

}  // namespace glowsim
