// begin, show and close: which transport a call goes to, and which bytes make
// the body of a frame.
#include "output/output.h"

#include <cstdlib>
#include <cstring>

#include "output/bitbang.h"
#include "output/frame.h"
#include "output/gpio.h"
#include "output/spi.h"

namespace {

bool isSpiStrip(const StripObject *strip) { return strip->dataGpio == spiDevicePin; }
bool spiIsOpen(const StripObject *strip) { return strip->spiFd >= 0; }
bool gpioIsOpen(const StripObject *strip) { return strip->dataBit != 0; }

uint32_t pixelBytes(const StripObject *strip) { return strip->ledCount * bytesPerLed; }

// Sends one frame with `body` on whichever output is open. False with an
// exception set when the device refused it.
bool sendFrame(StripObject *strip, const uint8_t *body, uint32_t byteCount) {
    if (spiIsOpen(strip)) {
        const uint32_t endBytes = spiEndFrameBytes(frameLength(strip, byteCount));
        return sendSpiMessage(strip, body, byteCount, endBytes);
    }
    if (gpioIsOpen(strip)) clockOutBytes(strip, body, byteCount);
    return true;
}

// Allocated on the first scaled frame and kept until deallocation, so that a
// dimmed animation allocates nothing per frame. Byte 0 of every slot is set
// to 0xFF here, once; scaling never writes it again.
uint8_t *scaledBufferOf(StripObject *strip) {
    if (strip->scaledBuffer == nullptr) {
        const uint32_t size = pixelBytes(strip);
        strip->scaledBuffer = static_cast<uint8_t *>(std::malloc(size));
        if (strip->scaledBuffer != nullptr) std::memset(strip->scaledBuffer, 0xFF, size);
    }
    return strip->scaledBuffer;
}

void scalePixelsInto(const StripObject *strip, uint8_t *scaled) {
    // In locals: the byte stores below may alias the strip as far as the
    // compiler knows, and would make it reload these for every LED.
    const uint32_t scale = strip->brightnessScale;
    const uint8_t *pixels = strip->pixelBuffer;
    const uint32_t end = pixelBytes(strip);
    for (uint32_t i = 0; i < end; i += bytesPerLed) {
        scaled[i + 1] = scaledChannel(scale, pixels[i + 1]);
        scaled[i + 2] = scaledChannel(scale, pixels[i + 2]);
        scaled[i + 3] = scaledChannel(scale, pixels[i + 3]);
    }
}

bool sendScaledFrame(StripObject *strip) {
    if (!spiIsOpen(strip)) {
        // Bit-banged frames scale each LED on the fly and need no copy.
        if (gpioIsOpen(strip)) clockOutScaledPixels(strip);
        return true;
    }
    if (uint8_t *scaled = scaledBufferOf(strip)) {
        scalePixelsInto(strip, scaled);
        return sendFrame(strip, scaled, pixelBytes(strip));
    }
    // No memory for the copy: this frame goes out the slow way, and the next
    // scaled frame tries the allocation again.
    return streamScaledFrame(strip);
}

bool sendCallerBuffer(StripObject *strip, PyObject *args) {
    Py_buffer body;
    if (!PyArg_ParseTuple(args, "s*:show", &body)) return false;
    // A caller's buffer is a finished frame body: it goes out as given,
    // unscaled, however long it is.
    const bool sent = sendFrame(strip, static_cast<const uint8_t *>(body.buf), uint32_t(body.len));
    PyBuffer_Release(&body);
    return sent;
}

bool openOutput(StripObject *strip) {
    if (isSpiStrip(strip)) {
        // A second begin must not strand the first descriptor.
        if (spiIsOpen(strip)) closeSpiDevice(strip);
        return openSpiDevice(strip);
    }
    return openGpioOutput(strip);
}

}  // namespace

PyObject *stripBegin(StripObject *self, PyObject *) {
    if (!openOutput(self)) return nullptr;
    Py_RETURN_NONE;
}

PyObject *stripShow(StripObject *self, PyObject *args) {
    bool sent;
    if (PyTuple_GET_SIZE(args) == 1) {
        sent = sendCallerBuffer(self, args);
    } else if (self->brightnessScale == 0) {
        sent = sendFrame(self, self->pixelBuffer, pixelBytes(self));
    } else {
        sent = sendScaledFrame(self);
    }
    if (!sent) return nullptr;
    Py_RETURN_NONE;
}

PyObject *stripClose(StripObject *self, PyObject *) {
    releaseOutput(self);
    Py_RETURN_NONE;
}

void releaseOutput(StripObject *self) {
    if (spiIsOpen(self)) {
        closeSpiDevice(self);
    } else if (!isSpiStrip(self)) {
        releaseGpioPins(self);
    }
}
