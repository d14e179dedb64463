// The SPI device transport: the strip's clock and data lines hang on the SoC's
// SPI controller, driven through the kernel's spidev node.
#pragma once

#include <cstddef>
#include <cstdint>

#include "output/output.h"

// Each returns true, or false with *error filled in.
bool openSpiDevice(StripOutput *strip, OutputError *error);
bool sendSpiMessage(StripOutput *strip, const uint8_t *body, uint32_t byteCount, uint32_t endBytes,
                    OutputError *error);
// The strip's own frame block (output/frame.h): the whole frame in one
// transfer, where it fits.
bool sendSpiBlock(StripOutput *strip, const uint8_t *block, uint64_t blockBytes,
                  OutputError *error);
bool streamScaledFrame(const StripOutput *strip, OutputError *error);

void closeSpiDevice(StripOutput *strip);
