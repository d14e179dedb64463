// GPIO register access for strips on two general-purpose pins: where the
// board's register block lies, mapping it, and setting the pins up.
#pragma once

#include <cstdint>

#include "output/output.h"

// The process's one mapping of the GPIO register block. Mapped by the first
// GPIO strip that begins, shared by all, never unmapped.
struct GpioState {
    volatile uint32_t *gpioRegisters;
    volatile uint32_t *gpioSetRegister;    // GPSET0
    volatile uint32_t *gpioClearRegister;  // GPCLR0
    uint8_t highPeripheralBase;            // any block but the Pi 1's: the faster cores' delays
};

extern GpioState gpioState;

// Maps the register block on first use, then makes the strip's two pins
// outputs driven low. True, or false with *error filled in.
bool openGpioOutput(StripOutput *strip, OutputError *error);

// Only for a strip that drives its pins (its masks are set).
void releaseGpioPins(StripOutput *strip);
