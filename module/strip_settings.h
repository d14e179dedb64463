// What the constructor's arguments make of a strip: its LED count, its
// output (the SPI device at a rate, or two GPIO pins), its colour order and
// its gamma.
#pragma once

#include <cstdint>

#include "module/pycompat.h"
#include "output/output.h"

struct StripSettings {
    uint32_t ledCount = 0;
    uint32_t spiSpeedHz = 8000000;
    // /dev/spidev<spiBus>.<spiDevice>; its CE line driven only with spiChipSelect.
    uint16_t spiBus = 0;
    uint8_t spiDevice = 0;
    bool spiChipSelect = false;
    uint8_t dataGpio = spiDevicePin;
    uint8_t clockGpio = spiDevicePin;
    // Without an order keyword an LED's bytes read 0xFF, blue, red, green.
    uint8_t redOffset = 2;
    uint8_t greenOffset = 3;
    uint8_t blueOffset = 1;
    // The gamma keyword: 0 for None, the default, else leastGamma to mostGamma.
    double gamma = 0;
};

// The forms (), (leds), (leds, spi_speed_hz) and (leds, data_pin, clock_pin),
// each argument also by its name, and the keywords spi_bus, spi_device and
// chip_select of the SPI forms, order and gamma. False with the exception
// set, which names only what the caller gave; also when a warning that the
// filter made an error was raised.
bool parseSettings(PyObject *args, PyObject *kwds, StripSettings *settings);
