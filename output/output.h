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

// GPSET0 and GPCLR0 reach pins 0 to 31 only.
constexpr unsigned drivablePinCount = 32;

// What the transports read and change of one strip: the pixels a frame is
// made of, the brightness they are scaled by, and the output they go out on.
// The owner sets every field before the first call and keeps ledCount,
// pixelBuffer, the rate and the pins unchanged from then on. pixelBuffer is
// the owner's, from allocateLedFrames (nullptr for no LEDs); scaledBuffer is
// allocated the same way here on first need and kept across close and begin;
// the owner frees both with freeLedFrames when the strip goes.
//
// The calls below may come from any thread. Those on one strip must not
// overlap (its owner keeps them apart); those on different strips may, and
// strips on different devices then send at the same time.
struct StripOutput {
    uint32_t ledCount;
    // GPSET0/GPCLR0 masks of the pins: set by a successful begin and cleared
    // by the release, so that only the strip driving its pins ever releases
    // them.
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
    undrivablePin,  // a GPIO pin from drivablePinCount up, refused before any call
    // A board whose GPIO block this module does not know (the device tree names
    // another peripheral base, or a SoC whose pins sit behind another chip),
    // refused before /dev/mem is opened. errorNumber is ENODEV.
    unsupportedBoard,
};

struct OutputError {
    OutputFailure failure;
    // The failed call's errno, taken at once: the caller may have made other
    // calls (closing a descriptor, say) since. 0 for undrivablePin.
    int errorNumber;
    const char *path;     // the device of the failed call; nullptr for undrivablePin
    const char *pinRole;  // undrivablePin: "data" or "clock"
    unsigned pin;         // undrivablePin: the pin refused
    // unsupportedBoard: the SoC the device tree names, or nullptr when the
    // peripheral base refused the board.
    const char *soc;
    uint32_t peripheralBase;  // unsupportedBoard, when soc is nullptr
};

// The LED frames of a new frame block (output/frame.h) for ledCount LEDs, 1
// or more: the start and end frames are zeros, the LED frames the caller's to
// fill. nullptr without memory.
uint8_t *allocateLedFrames(uint32_t ledCount);
// Frees the block of LED frames from allocateLedFrames; nullptr is allowed.
void freeLedFrames(uint8_t *ledFrames);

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
