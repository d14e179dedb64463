// The pixel buffer seen from Python: one LED's colour, all of them by
// clear(), and the brightness that show() scales them by.
#include "module/pixels.h"

#include <cstring>

#include "module/arguments.h"
#include "module/pycompat.h"

namespace {

// The leading byte of every LED slot: three 1 bits and full global current.
constexpr uint8_t ledStartByte = 0xFF;

uint8_t *ledSlot(StripObject *strip, uint32_t index) {
    return strip->output.pixelBuffer + static_cast<size_t>(index) * bytesPerLed;
}

uint32_t packColor(uint8_t red, uint8_t green, uint8_t blue) {
    return static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(green) << 8 | blue;
}

bool isInStrip(const StripObject *strip, long long index) {
    return index >= 0 && index < strip->output.ledCount;
}

}  // namespace

void resetPixels(StripObject *strip) {
    const uint32_t ledCount = strip->output.ledCount;
    if (strip->output.pixelBuffer == nullptr) return;
    std::memset(strip->output.pixelBuffer, 0, static_cast<size_t>(ledCount) * bytesPerLed);
    for (uint32_t i = 0; i < ledCount; ++i) ledSlot(strip, i)[0] = ledStartByte;
}

PyObject *stripClear(PyObject *self, PyObject *) {
    if (!requireStrip(self, "clear")) return nullptr;
    StripObject *strip = asStrip(self);
    // All three colour bytes, whatever the offsets: with a repeated letter in
    // order one byte may belong to no colour.
    const uint32_t ledCount = strip->output.ledCount;
    for (uint32_t i = 0; i < ledCount; ++i) std::memset(ledSlot(strip, i) + 1, 0, 3);
    Py_RETURN_NONE;
}

PyObject *stripSetBrightness(PyObject *self, PyObject *args) {
    if (!requireStrip(self, "setBrightness")) return nullptr;
    uint8_t brightness;
    if (!PyArg_ParseTuple(args, "b:setBrightness", &brightness)) return nullptr;
    // 255 wraps to 0, which show() takes as "send unscaled".
    asStrip(self)->output.brightnessScale = static_cast<uint8_t>(brightness + 1);
    Py_RETURN_NONE;
}

namespace {

bool parsePixelColor(PyObject *args, long long *index, uint8_t *red, uint8_t *green,
                     uint8_t *blue) {
    Py_ssize_t count = PyTuple_Size(args);
    if (count == 2) {
        uint32_t color;
        if (!PyArg_ParseTuple(args, "O&O&:setPixelColor", convertLedIndex, index,
                              convertPackedColor, &color)) {
            return false;
        }
        *red = static_cast<uint8_t>(color >> 16);
        *green = static_cast<uint8_t>(color >> 8);
        *blue = static_cast<uint8_t>(color);
        return true;
    }
    if (count == 4) {
        return PyArg_ParseTuple(args, "O&bbb:setPixelColor", convertLedIndex, index, red, green,
                                blue);
    }
    PyErr_Format(PyExc_TypeError,
                 "setPixelColor() takes 2 arguments (index, color) or 4 arguments "
                 "(index, red, green, blue) (%zd given)",
                 count);
    return false;
}

}  // namespace

PyObject *stripSetPixelColor(PyObject *self, PyObject *args) {
    if (!requireStrip(self, "setPixelColor")) return nullptr;
    StripObject *strip = asStrip(self);
    long long index;
    uint8_t red, green, blue;
    if (!parsePixelColor(args, &index, &red, &green, &blue)) return nullptr;
    if (isInStrip(strip, index)) {
        // In this order, so that where two offsets coincide the later colour wins.
        uint8_t *slot = ledSlot(strip, static_cast<uint32_t>(index));
        slot[strip->redOffset] = red;
        slot[strip->greenOffset] = green;
        slot[strip->blueOffset] = blue;
    }
    Py_RETURN_NONE;
}

PyObject *stripColor(PyObject *, PyObject *args) {
    uint8_t red, green, blue;
    if (!PyArg_ParseTuple(args, "bbb:Color", &red, &green, &blue)) return nullptr;
    return Py_BuildValue("I", packColor(red, green, blue));
}

PyObject *stripGetPixelColor(PyObject *self, PyObject *args) {
    if (!requireStrip(self, "getPixelColor")) return nullptr;
    StripObject *strip = asStrip(self);
    long long index;
    if (!PyArg_ParseTuple(args, "O&:getPixelColor", convertLedIndex, &index)) return nullptr;
    uint32_t color = 0;
    if (isInStrip(strip, index)) {
        const uint8_t *slot = ledSlot(strip, static_cast<uint32_t>(index));
        color =
            packColor(slot[strip->redOffset], slot[strip->greenOffset], slot[strip->blueOffset]);
    }
    return Py_BuildValue("I", color);
}

PyObject *stripNumPixels(PyObject *self, PyObject *) {
    if (!requireStrip(self, "numPixels")) return nullptr;
    return Py_BuildValue("I", asStrip(self)->output.ledCount);
}

PyObject *stripGetBrightness(PyObject *self, PyObject *) {
    if (!requireStrip(self, "getBrightness")) return nullptr;
    uint8_t brightness = static_cast<uint8_t>(asStrip(self)->output.brightnessScale - 1);
    return Py_BuildValue("H", static_cast<int>(brightness));
}

PyObject *stripGetPixels(PyObject *self, PyObject *) {
    if (!requireStrip(self, "getPixels")) return nullptr;
    const StripOutput &output = asStrip(self)->output;
    size_t byteCount = static_cast<size_t>(output.ledCount) * bytesPerLed;
    // Only reachable where Py_ssize_t is 32 bits wide.
    if (byteCount > static_cast<size_t>(PY_SSIZE_T_MAX)) return PyErr_NoMemory();
    // A strip of 0 LEDs has no buffer, and "s#" or "y#" builds None from none.
    return Py_BuildValue(PYCOMPAT_BYTES "#", reinterpret_cast<const char *>(output.pixelBuffer),
                         static_cast<Py_ssize_t>(byteCount));
}
