// The per-strip record behind every Tessivo_GlowRail object, shared by the
// Python-facing methods (module/) and the transports (output/).
#pragma once

#include <Python.h>

#include <cstdint>

struct StripObject {
    PyObject_HEAD
    uint32_t ledCount;
    uint32_t dataBit;  // GPSET0/GPCLR0 mask of the data pin; 0 while not driven
    uint32_t clockBit;
    uint32_t spiSpeedHz;
    int32_t spiFd;  // -1 while the SPI device is not open
    uint8_t *pixelBuffer;
    uint8_t *scaledBuffer;
    uint8_t dataGpio;  // spiDevicePin selects the SPI device
    uint8_t clockGpio;
    uint8_t brightnessScale;  // brightness + 1, modulo 256; 0 means unscaled
    uint8_t redOffset;
    uint8_t greenOffset;
    uint8_t blueOffset;
};

constexpr uint8_t spiDevicePin = 255;
constexpr uint32_t bytesPerLed = 4;
