// The transports under the module: begin, show and close of one strip, on
// the SPI device or on two GPIO pins. Plain C++ on a plain record; nothing
// here knows the interpreter, so a failure comes back as an OutputError for
// the caller to report.
#pragma once

#include <cstdint>

// An LED's frame, and so a slot of the pixel buffer: 0xFF, then three colour
// bytes.
constexpr uint32_t bytesPerLed = 4;

// A dataGpio of this value selects the SPI device instead of two GPIO pins.
constexpr uint8_t spiDevicePin = 255;

// GPSET0 and GPCLR0 reach pins 0 to 31 only, and RP1's bank 0 fewer.
constexpr unsigned drivablePinCount = 32;

// What the transports read and change of one strip: the pixels a frame is
// made of, the brightness they are scaled by, and the output they go out on.
// The owner sets every field before the first call and keeps ledCount,
// pixelBuffer, the rate and the pins unchanged from then on. scaledBuffer is
// malloc()ed here on first need and kept across close and begin; the owner
// free()s it when the strip goes.
struct StripOutput {
    uint32_t ledCount;
    // The pins as the set and clear registers take them, one bit each: set by
    // a successful begin and cleared by the release, so that only the strip
    // driving its pins ever releases them.
    uint32_t dataBit;
    uint32_t clockBit;
    uint32_t spiSpeedHz;
    int32_t spiFd;  // -1 while the SPI device is not open
    // 0 while frames go out as one request each; spidev's bufsiz once a frame
    // on this descriptor was too long for one request, so that later frames
    // go out in pieces at once instead of paying a refused request each.
    uint32_t spiPieceLimit;
    uint8_t *pixelBuffer;
    uint8_t *scaledBuffer;  // nullptr until a scaled SPI frame first needs it
    uint8_t dataGpio;       // spiDevicePin selects the SPI device
    uint8_t clockGpio;
    uint8_t brightnessScale;  // brightness + 1, modulo 256; 0 means unscaled
};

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

// Each of these returns true, or false with *error filled in; a failed call
// leaves the strip usable, and a later call tries again.

// Opens the strip's output: the SPI device (replacing a descriptor an earlier
// call opened, but only once the new one is open), or the two pins as outputs
// driven low.
bool openOutput(StripOutput *strip, OutputError *error);

// One frame of the pixels, scaled by brightnessScale, on whichever output is
// open; with none open it sends nothing.
bool sendPixels(StripOutput *strip, OutputError *error);

// One frame with `body` as it is, unscaled, with the end frame for the strip's
// LED count (for a strip of no LEDs, for as many LEDs as the body holds).
bool sendFrame(StripOutput *strip, const uint8_t *body, uint32_t byteCount, OutputError *error);

// Closes the SPI device or makes the strip's pins inputs again, if it drives
// them. Never fails, safe in any state, so that deallocation can run it as
// close does.
void releaseOutput(StripOutput *strip);

// Whether a begin left an output open that no release has closed since.
bool outputIsOpen(const StripOutput *strip);

// The device node a strip with dataGpio spiDevicePin sends through.
const char *spiDevicePathOf(const StripOutput *strip);
