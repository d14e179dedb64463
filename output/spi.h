// The SPI device transport: the strip's clock and data lines hang on the SoC's
// SPI controller, driven through the kernel's spidev node.
#pragma once

#include <cstdint>

#include "module/strip.h"

// Each returns true on success and false with a Python exception set.
bool openSpiDevice(StripObject *strip);
bool sendSpiMessage(StripObject *strip, const uint8_t *body, uint32_t byteCount, uint32_t endBytes);
bool streamScaledFrame(StripObject *strip);

void closeSpiDevice(StripObject *strip);
