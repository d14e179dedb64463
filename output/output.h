// The transports under the module: begin, show and close of one strip, on
// the SPI device or on two GPIO pins. Plain C++ on a plain record; nothing
// here knows the interpreter, so a failure comes back as an OutputError for
// the caller to report.
#pragma once

#include <cstdint>

struct GammaTable;

// An LED's frame, and so a slot of the pixel buffer: 0xFF, then three colour
// bytes.
constexpr uint32_t bytesPerLed = 4;

// A dataGpio of this value selects the SPI device instead of two GPIO pins.
constexpr uint8_t spiDevicePin = 255;

// GPSET0 and GPCLR0 reach pins 0 to 31 only, and RP1's bank 0 fewer.
constexpr unsigned drivablePinCount = 32;

// The kernel numbers SPI buses in a signed 16-bit value and a bus's chip
// selects in 8 bits; spidev names each device /dev/spidev<bus>.<chip select>.
constexpr unsigned spiBusCount = 32768;
constexpr unsigned spiDeviceCount = 256;
constexpr unsigned spiDevicePathSize = sizeof "/dev/spidev32767.255";

// What the transports read and change of one strip: the pixels a frame is
// made of, the brightness and gamma they go out at, and the output they go
// out on. The owner sets every field before the first call and keeps
// ledCount, pixelBuffer, gammaTable, the rate and the pins unchanged from then
// on. pixelBuffer is the owner's, from allocateLedFrames (nullptr for no
// LEDs); scaledBuffer is allocated the same way here on first need and kept
// across close and begin; the owner frees both with freeLedFrames when the
// strip goes, and gammaTable with freeGammaTable.
//
// The calls below may come from any thread. Those on one strip must not
// overlap (its owner keeps them apart); those on different strips may, and
// strips on different devices then send at the same time.
struct StripOutput {
    uint32_t ledCount;
    // The pins as the set and clear registers take them, one bit each: set by
    // a successful begin and cleared by the release, so that only the strip
    // driving its pins ever releases them.
    uint32_t dataBit;
    uint32_t clockBit;
    uint32_t spiSpeedHz;
    int32_t spiFd;  // -1 while the SPI device is not open
    // The SPI device frames go to, set by selectSpiDevice. With
    // spiChipSelect its chip select (CE<spiDevice>) is driven during each
    // frame, for a strip behind a buffer that line gates; without it the
    // device is opened with SPI_NO_CS and every strip on the bus takes it.
    uint8_t spiDevice;
    bool spiChipSelect;
    char spiDevicePath[spiDevicePathSize];
    // 0 while frames go out as one request each; once a frame on this
    // descriptor was too long for one request, the bytes a piece of a frame
    // may hold (spidev's bufsiz, or less where the kernel refused that), so
    // that later frames go out in pieces at once instead of paying refused
    // requests each.
    uint32_t spiPieceLimit;
    uint8_t *pixelBuffer;
    // The LED frames of a scaled or gamma frame on SPI; nullptr until one first
    // needs it.
    uint8_t *scaledBuffer;
    // The strip's gamma (output/gamma.h), which every frame of its own pixels
    // goes out by, at every brightness; nullptr for none, and then they go out
    // as stored, or scaled by brightnessScale. Its rows follow brightnessScale
    // from frame to frame.
    GammaTable *gammaTable;
    uint8_t dataGpio;  // spiDevicePin selects the SPI device
    uint8_t clockGpio;
    uint8_t brightnessScale;  // brightness + 1, modulo 256; 0 means unscaled
};

// The brightness a caller gave, 0 to 255: 255 for a strip never dimmed.
inline uint8_t brightnessOf(const StripOutput *strip) {
    return uint8_t(strip->brightnessScale - 1);
}

// The two ways a strip's frames leave the board, fixed by its dataGpio when it
// is made.
enum class Transport { spiDevice, gpioPins };

inline Transport transportOf(const StripOutput *strip) {
    return strip->dataGpio == spiDevicePin ? Transport::spiDevice : Transport::gpioPins;
}

enum class OutputFailure {
    deviceOpen,     // open of a device node
    deviceRequest,  // ioctl or write on an open device
    registerMap,    // mmap of the register block
    undrivablePin,  // a GPIO pin the board cannot drive, refused before any call
    // A board whose GPIO registers this module cannot reach (its device tree
    // names no known GPIO block, or the device through which its pins are
    // reached is missing), refused before any device is opened. errorNumber is
    // ENODEV; detail says what the board showed.
    unsupportedBoard,
    // No device through which the GPIO registers are reached would open. path
    // is the last one tried; detail names each device tried and its error.
    gpioDevicesRefused,
    pinBusy,  // a GPIO pin that another open strip drives; errorNumber is EBUSY
};

struct OutputError {
    OutputFailure failure;
    // The failed call's errno, taken at once: the caller may have made other
    // calls (closing a descriptor, say) since. 0 for undrivablePin.
    int errorNumber;
    const char *path;     // the device of the failed call; nullptr where there is none
    const char *pinRole;  // undrivablePin, pinBusy: "data" or "clock"
    unsigned pin;         // undrivablePin, pinBusy: the pin refused
    unsigned pinCount;    // undrivablePin: the board drives pins 0 to pinCount - 1
    // unsupportedBoard and gpioDevicesRefused: what was read or tried, as a
    // clause of a sentence; undrivablePin: where the pin count holds ("" for
    // every board), as the end of one.
    char detail[384];
};

// The LED frames of a new frame block (output/frame.h) for ledCount LEDs, 1
// or more: the start and end frames are zeros, the LED frames the caller's to
// fill. nullptr without memory.
uint8_t *allocateLedFrames(uint32_t ledCount);
// Frees the block of LED frames from allocateLedFrames; nullptr is allowed.
void freeLedFrames(uint8_t *ledFrames);

// Sets the SPI device a strip with dataGpio spiDevicePin sends through:
// bus below spiBusCount, device below spiDeviceCount. The owner calls it once,
// before the first call below.
void selectSpiDevice(StripOutput *strip, unsigned bus, unsigned device, bool chipSelect);

// Each of these returns true, or false with *error filled in; a failed call
// leaves the strip usable, and a later call tries again.

// Opens the strip's output: the SPI device (replacing a descriptor an earlier
// call opened, but only once the new one is open), or the two pins as outputs
// driven low.
bool openOutput(StripOutput *strip, OutputError *error);

// One frame of the pixels, by the strip's gamma or else scaled by
// brightnessScale, on whichever output is open; with none open it sends
// nothing. A frame that fails part-way (one sent in several requests or
// writes) leaves on the wire what went before the failure; the next frame
// starts afresh, from its start frame.
bool sendPixels(StripOutput *strip, OutputError *error);

// One frame with `body` as it is, unscaled and without gamma, with the end
// frame for the strip's LED count (for a strip of no LEDs, for as many LEDs as
// the body holds).
bool sendFrame(StripOutput *strip, const uint8_t *body, uint32_t byteCount, OutputError *error);

// Closes the SPI device or makes the strip's pins inputs again, if it drives
// them. Never fails, safe in any state, so that deallocation can run it as
// close does.
void releaseOutput(StripOutput *strip);

// Whether a begin left an output open that no release has closed since.
bool outputIsOpen(const StripOutput *strip);

// The device node a strip with dataGpio spiDevicePin sends through.
const char *spiDevicePathOf(const StripOutput *strip);
