// Which board a GPIO strip runs on: the chip its pins belong to, where that
// chip's registers lie, and how long a bit-banged pulse must last there. Read
// from the device tree, or from the kernel command line where there is none.
#pragma once

#include <cstdint>

#include "output/output.h"

enum class PinController {
    bcm2835Gpio,  // the SoC's own GPIO block: the Pi 1 to 4
    rp1Gpio,      // RP1's, behind PCIe: the Pi 5
};

// One row of the boards a GPIO strip can light on.
struct GpioBoard {
    const char *name;  // for messages
    PinController controller;
    uint64_t gpioBlock;  // physical address of a BCM2835-family block, as /dev/mem maps it
    unsigned pinCount;   // the header's pins on the controller's first bank: 0 to pinCount - 1
    // Busy-wait lengths of the bit-banged clock pulse, uncalibrated spin
    // counts: after the clock goes high, and after it goes low.
    uint8_t clockHighSpins;
    uint8_t clockLowSpins;
};

// What the device tree tells before any device is opened: the board, or
// nullptr where there is no device tree and the command line is to decide.
// False, with *error filled in (ENODEV), for a board whose GPIO block this
// module does not know.
bool detectGpioBoard(const GpioBoard **board, OutputError *error);

// Without a device tree: a Pi 1 or a Pi 2/3, as the command line of older
// firmware tells them apart.
const GpioBoard *boardOfCommandLine();
