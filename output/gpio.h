// GPIO register access for strips on two general-purpose pins: mapping the
// registers of the board's pin controller, and setting the pins up and back.
#pragma once

#include <cstdint>

#include "output/gpio_board.h"
#include "output/output.h"

// The process's one mapping of the pin controller's registers. Mapped by the
// first GPIO strip that begins, shared by all, never unmapped.
struct GpioState {
    volatile uint32_t *gpioRegisters;
    // Each takes a mask of pins and drives just those high, or low: GPSET0 and
    // GPCLR0, or on RP1 the SET and CLR aliases of the pins' output register.
    volatile uint32_t *gpioSetRegister;
    volatile uint32_t *gpioClearRegister;
    const GpioBoard *board;  // the controller, its pins and the pulse lengths
};

extern GpioState gpioState;

// Maps the registers on first use, then makes the strip's two pins outputs
// driven low. True, or false with *error filled in.
bool openGpioOutput(StripOutput *strip, OutputError *error);

// Only for a strip that drives its pins (its masks are set).
void releaseGpioPins(StripOutput *strip);
