// begin, show and close: which transport a call goes to, and which bytes make
// the body of a frame.
#include "output/output.h"

#include <cstdlib>
#include <cstring>

#include "output/bitbang.h"
#include "output/frame.h"
#include "output/gamma.h"
#include "output/gpio.h"
#include "output/spi.h"

namespace {

bool spiIsOpen(const StripOutput *strip) { return strip->spiFd >= 0; }
bool gpioIsOpen(const StripOutput *strip) { return strip->dataBit != 0; }

uint32_t pixelBytes(uint32_t ledCount) { return ledCount * bytesPerLed; }
uint32_t pixelBytes(const StripOutput *strip) { return pixelBytes(strip->ledCount); }

// Without a gamma, a strip at full brightness sends its pixel buffer itself.
bool sendsPixelsAsStored(const StripOutput *strip) {
    return strip->brightnessScale == 0 && strip->gammaTable == nullptr;
}

// A gamma table holds the rule for one brightness; a change since the last
// frame rebuilds its rows, once, before any road reads them.
void followBrightness(StripOutput *strip) {
    if (strip->gammaTable != nullptr) setGammaBrightness(strip->gammaTable, brightnessOf(strip));
}

// The LED frames of every pixel into the scaled buffer: by the gamma, or
// scaled by the brightness.
void fillScaledBuffer(uint8_t *scaled, const StripOutput *strip) {
    if (strip->gammaTable != nullptr) {
        gammaPixels(scaled, strip->pixelBuffer, pixelBytes(strip), *strip->gammaTable);
    } else {
        scalePixels(scaled, strip->pixelBuffer, pixelBytes(strip), strip->brightnessScale);
    }
}

// Allocated on the first scaled frame and kept until deallocation, so that a
// dimmed animation allocates nothing per frame. Byte 0 of every slot is set
// to 0xFF here, once; scaling keeps it so (a gamma writes it every frame).
uint8_t *scaledBufferOf(StripOutput *strip) {
    if (strip->scaledBuffer == nullptr) {
        strip->scaledBuffer = allocateLedFrames(strip->ledCount);
        if (strip->scaledBuffer != nullptr) {
            std::memset(strip->scaledBuffer, 0xFF, pixelBytes(strip));
        }
    }
    return strip->scaledBuffer;
}

// The strip's own LED frames, or their scaled copy, with the start and end
// frames of their block around them.
bool sendLedFrames(StripOutput *strip, const uint8_t *ledFrames, OutputError *error) {
    if (spiIsOpen(strip)) {
        return sendSpiBlock(strip, frameBlockOf(ledFrames), frameBlockBytes(strip->ledCount),
                            error);
    }
    if (gpioIsOpen(strip)) clockOutBytes(strip, ledFrames, pixelBytes(strip));
    return true;
}

// Out of line, so that an unscaled frame does not save and restore the
// registers the scaling loop needs on its way to sendLedFrames.
[[gnu::noinline]] bool sendScaledFrame(StripOutput *strip, OutputError *error) {
    followBrightness(strip);
    if (!spiIsOpen(strip)) {
        // Bit-banged frames make each LED's frame on the fly and need no copy.
        if (gpioIsOpen(strip)) clockOutScaledPixels(strip);
        return true;
    }
    if (uint8_t *scaled = scaledBufferOf(strip)) {
        fillScaledBuffer(scaled, strip);
        return sendLedFrames(strip, scaled, error);
    }
    // No memory for the copy: this frame goes out the slow way, and the next
    // scaled frame tries the allocation again.
    return streamScaledFrame(strip, error);
}

}  // namespace

uint8_t *allocateLedFrames(uint32_t ledCount) {
    const uint64_t size = frameBlockBytes(ledCount);
    if (size > SIZE_MAX) return nullptr;
    uint8_t *block = static_cast<uint8_t *>(std::malloc(size_t(size)));
    if (block == nullptr) return nullptr;
    uint8_t *ledFrames = block + startFrameBytes;
    std::memset(block, 0, startFrameBytes);
    std::memset(ledFrames + pixelBytes(ledCount), 0, spiEndFrameBytes(ledCount));
    return ledFrames;
}

void freeLedFrames(uint8_t *ledFrames) {
    if (ledFrames != nullptr) std::free(ledFrames - startFrameBytes);
}

bool openOutput(StripOutput *strip, OutputError *error) {
    if (transportOf(strip) == Transport::spiDevice) return openSpiDevice(strip, error);
    return openGpioOutput(strip, error);
}

bool sendPixels(StripOutput *strip, OutputError *error) {
    // No LEDs, no block: the frame is a start frame alone, scaled or not.
    if (strip->ledCount == 0) return sendFrame(strip, nullptr, 0, error);
    if (sendsPixelsAsStored(strip)) return sendLedFrames(strip, strip->pixelBuffer, error);
    return sendScaledFrame(strip, error);
}

bool sendFrame(StripOutput *strip, const uint8_t *body, uint32_t byteCount, OutputError *error) {
    if (spiIsOpen(strip)) {
        const uint32_t endBytes = spiEndFrameBytes(frameLength(strip, byteCount));
        return sendSpiMessage(strip, body, byteCount, endBytes, error);
    }
    if (gpioIsOpen(strip)) clockOutBytes(strip, body, byteCount);
    return true;
}

bool outputIsOpen(const StripOutput *strip) { return spiIsOpen(strip) || gpioIsOpen(strip); }

const char *spiDevicePathOf(const StripOutput *strip) { return strip->spiDevicePath; }

void releaseOutput(StripOutput *strip) {
    if (spiIsOpen(strip)) {
        closeSpiDevice(strip);
    } else if (gpioIsOpen(strip)) {
        // Never a strip that does not drive its pins: they may be another
        // strip's now, or pins it was merely constructed with.
        releaseGpioPins(strip);
    }
}
