// GPIO register access for strips on two general-purpose pins: where the
// board's register block lies, mapping it, and setting the pins up.
#pragma once

#include <cstdint>

#include "module/strip.h"

// The process's one mapping of the GPIO register block. Mapped by the first
// GPIO strip that begins, shared by all, never unmapped.
struct GpioState {
    volatile uint32_t *gpioRegisters;
    volatile uint32_t *gpioSetRegister;    // GPSET0
    volatile uint32_t *gpioClearRegister;  // GPCLR0
    uint8_t highPeripheralBase;            // block at 0x3F200000 rather than 0x20200000
};

extern GpioState gpioState;

// GPSET0 and GPCLR0 reach pins 0 to 31 only.
constexpr unsigned drivablePinCount = 32;

bool probeHighPeripheralBase();

// Each returns true on success and false with a Python exception set.
bool mapGpioRegisters();
bool openGpioOutput(StripObject *strip);

void releaseGpioPins(StripObject *strip);
