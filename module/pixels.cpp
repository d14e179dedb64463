// The pixel buffer seen from Python: one LED's colour by method or by index,
// runs of LEDs by slice, all of them by fill() and clear(), and the
// brightness that show() scales them by. An LED's colour bytes sit at the
// strip's three offsets, so a colour is stored and loaded here alone; the
// methods and slots only choose which LEDs, and convert what they are given
// (module/arguments.h).
#include "module/pixels.h"

#include <cstdio>
#include <cstring>

#include "module/arguments.h"
#include "module/pycompat.h"
#include "output/packed_rgb.h"

namespace {

// The leading byte of every LED slot: three 1 bits and full global current.
constexpr uint8_t ledStartByte = 0xFF;

// Bytes per LED in packed RGB, the form a buffer assigned to a slice takes.
constexpr Py_ssize_t packedRgbBytes = 3;

uint8_t *ledSlot(const StripObject *strip, uint32_t index) {
    return strip->output.pixelBuffer + static_cast<size_t>(index) * bytesPerLed;
}

// In this order, so that where two offsets coincide (an order of "rg") the
// colour written later wins, as it always has.
void storeColor(StripObject *strip, uint32_t index, Rgb color) {
    uint8_t *slot = ledSlot(strip, index);
    slot[strip->redOffset] = color.red;
    slot[strip->greenOffset] = color.green;
    slot[strip->blueOffset] = color.blue;
}

Rgb loadColor(const StripObject *strip, uint32_t index) {
    const uint8_t *slot = ledSlot(strip, index);
    return Rgb{slot[strip->redOffset], slot[strip->greenOffset], slot[strip->blueOffset]};
}

// A negative index is a huge unsigned one.
bool isInStrip(const StripObject *strip, long long index) {
    return static_cast<unsigned long long>(index) < strip->output.ledCount;
}

}  // namespace

void resetPixels(StripObject *strip) {
    const uint32_t ledCount = strip->output.ledCount;
    if (strip->output.pixelBuffer == nullptr) return;
    std::memset(strip->output.pixelBuffer, 0, static_cast<size_t>(ledCount) * bytesPerLed);
    for (uint32_t i = 0; i < ledCount; ++i) ledSlot(strip, i)[0] = ledStartByte;
}

// ---------------------------------------------------------------------------
// Methods

PyObject *stripClear(PyObject *self, PyObject *) {
    if (!requireStrip(self, "clear")) return nullptr;
    StripObject *strip = asStrip(self);
    // All three colour bytes, whatever the offsets: with a repeated letter in
    // order one byte may belong to no colour.
    const uint32_t ledCount = strip->output.ledCount;
    waitForFrameEnd(strip->gate);
    for (uint32_t i = 0; i < ledCount; ++i) std::memset(ledSlot(strip, i) + 1, 0, 3);
    Py_RETURN_NONE;
}

PyObject *stripFill(PyObject *self, PyObject *arg) {
    StripObject *strip = asStrip(self);
    Rgb color;
    if (!readColor(arg, ColorTarget::ofArgument("fill(): color"), &color)) return nullptr;
    const uint32_t ledCount = strip->output.ledCount;
    waitForFrameEnd(strip->gate);
    for (uint32_t i = 0; i < ledCount; ++i) storeColor(strip, i, color);
    Py_RETURN_NONE;
}

PyObject *stripSetBrightness(PyObject *self, pycompat::Arguments args) {
    if (!requireStrip(self, "setBrightness")) return nullptr;
    uint8_t brightness;
    if (!(args.count == 1 && readChannelQuickly(args[0], &brightness)) &&
        !parseArguments(args, "b:setBrightness", &brightness)) {
        return nullptr;
    }
    StripObject *strip = asStrip(self);
    waitForFrameEnd(strip->gate);
    // 255 wraps to 0, which show() takes as "send unscaled".
    strip->output.brightnessScale = static_cast<uint8_t>(brightness + 1);
    Py_RETURN_NONE;
}

namespace {

// (index, color), (index, (red, green, blue)) or (index, red, green, blue),
// as the quick reads do not take them. The packed and the four-argument forms
// keep the interpreter's own "b" checks and their messages.
bool parsePixelColor(const pycompat::Arguments &args, long long *index, Rgb *color) {
    if (args.count == 4) {
        return parseArguments(args, "O&bbb:setPixelColor", convertLedIndex, index, &color->red,
                              &color->green, &color->blue);
    }
    if (args.count == 2 && isColorSequence(args[1])) {
        return convertLedIndex(args[0], index) &&
               readColorSequence(args[1], ColorTarget::ofArgument("setPixelColor(): color"), color);
    }
    if (args.count == 2) {
        uint32_t packed;
        if (!parseArguments(args, "O&O&:setPixelColor", convertLedIndex, index, convertPackedColor,
                            &packed)) {
            return false;
        }
        *color = unpackColor(packed);
        return true;
    }
    PyErr_Format(PyExc_TypeError,
                 "setPixelColor() takes 2 arguments (index, color) or 4 arguments "
                 "(index, red, green, blue) (%zd given)",
                 args.count);
    return false;
}

void storeColorIfInStrip(StripObject *strip, long long index, Rgb color) {
    waitForFrameEnd(strip->gate);
    if (isInStrip(strip, index)) storeColor(strip, static_cast<uint32_t>(index), color);
}

// Every call the quick road does not take. Out of line, so that the quick
// road makes no call of its own and keeps its values in registers.
[[gnu::noinline]] PyObject *setPixelColorSlowly(PyObject *self, pycompat::Arguments args) {
    if (!requireStrip(self, "setPixelColor")) return nullptr;
    long long index;
    Rgb color;
    if (!parsePixelColor(args, &index, &color)) return nullptr;
    storeColorIfInStrip(asStrip(self), index, color);
    Py_RETURN_NONE;
}

}  // namespace

// The quick road takes the two forms an animation calls for every LED of
// every frame, with ints, whose reading costs no call; a frame on the wire
// is waited for on the slow road.
PyObject *stripSetPixelColor(PyObject *self, pycompat::Arguments args) {
    long index;
    Rgb color;
    const bool quick =
        isStrip(self) && !frameIsOnWire(asStrip(self)->gate) &&
        ((args.count == 4 && pycompat::readSmallInt(args[0], &index) &&
          readChannelQuickly(args[1], &color.red) && readChannelQuickly(args[2], &color.green) &&
          readChannelQuickly(args[3], &color.blue)) ||
         (args.count == 2 && pycompat::readSmallInt(args[0], &index) &&
          readColorQuickly(args[1], &color)));
    if (!quick) return setPixelColorSlowly(self, args);
    StripObject *strip = asStrip(self);
    if (isInStrip(strip, index)) storeColor(strip, static_cast<uint32_t>(index), color);
    Py_RETURN_NONE;
}

PyObject *stripColor(PyObject *, pycompat::Arguments args) {
    Rgb color;
    const bool quick = args.count == 3 && readChannelQuickly(args[0], &color.red) &&
                       readChannelQuickly(args[1], &color.green) &&
                       readChannelQuickly(args[2], &color.blue);
    if (!quick && !parseArguments(args, "bbb:Color", &color.red, &color.green, &color.blue)) {
        return nullptr;
    }
    return Py_BuildValue("I", packColor(color));
}

PyObject *stripGetPixelColor(PyObject *self, pycompat::Arguments args) {
    if (!requireStrip(self, "getPixelColor")) return nullptr;
    StripObject *strip = asStrip(self);
    long long index;
    long led;
    if (args.count == 1 && pycompat::readSmallInt(args[0], &led)) {
        index = led;
    } else if (!parseArguments(args, "O&:getPixelColor", convertLedIndex, &index)) {
        return nullptr;
    }
    uint32_t color = 0;
    if (isInStrip(strip, index)) color = packColor(loadColor(strip, static_cast<uint32_t>(index)));
    return Py_BuildValue("I", color);
}

PyObject *stripNumPixels(PyObject *self, PyObject *) {
    if (!requireStrip(self, "numPixels")) return nullptr;
    return Py_BuildValue("I", asStrip(self)->output.ledCount);
}

PyObject *stripGetBrightness(PyObject *self, PyObject *) {
    if (!requireStrip(self, "getBrightness")) return nullptr;
    const uint8_t brightness = brightnessOf(&asStrip(self)->output);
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

// ---------------------------------------------------------------------------
// The sequence protocol

namespace {

// The LEDs a slice picks: the first, the step from one to the next (negative
// going back) and how many there are.
struct LedRun {
    Py_ssize_t start;
    Py_ssize_t step;
    Py_ssize_t count;

    uint32_t led(Py_ssize_t k) const { return static_cast<uint32_t>(start + k * step); }
};

bool runOfSlice(const StripObject *strip, PyObject *slice, LedRun *run) {
    return pycompat::sliceIndices(slice, strip->output.ledCount, &run->start, &run->step,
                                  &run->count);
}

PyObject *refuseKey(PyObject *key) {
    PyErr_Format(PyExc_TypeError, "LED indices must be integers or slices, not %.200s",
                 Py_TYPE(key)->tp_name);
    return nullptr;
}

PyObject *readRun(const StripObject *strip, const LedRun &run) {
    PyObject *colors = PyList_New(run.count);
    if (colors == nullptr) return nullptr;
    for (Py_ssize_t k = 0; k < run.count; ++k) {
        PyObject *color = colorTuple(loadColor(strip, run.led(k)));
        if (color == nullptr) {
            Py_DECREF(colors);
            return nullptr;
        }
        PyList_SET_ITEM(colors, k, color);
    }
    return colors;
}

// A run of LEDs one after the other, with a byte for each colour, goes
// through the vector kernels; any other run (a step, or an order that puts
// two colours on one byte, where the later wins) LED by LED.
void storePackedRgb(StripObject *strip, const LedRun &run, const uint8_t *rgb) {
    const SlotOffsets offsets{strip->redOffset, strip->greenOffset, strip->blueOffset};
    if (run.count == 0) return;
    waitForFrameEnd(strip->gate);
    if (run.step == 1 && offsets.red != offsets.green && offsets.green != offsets.blue &&
        offsets.red != offsets.blue) {
        slotsFromPackedRgb(ledSlot(strip, run.led(0)), rgb, static_cast<uint32_t>(run.count),
                           offsets);
        return;
    }
    for (Py_ssize_t k = 0; k < run.count; ++k) {
        const uint8_t *led = rgb + k * packedRgbBytes;
        storeColor(strip, run.led(k), Rgb{led[0], led[1], led[2]});
    }
}

// 3 bytes per LED, red, green, blue, in the buffer's own order of items
// (which a non-contiguous one is copied into).
bool assignPackedRgb(StripObject *strip, const LedRun &run, Py_buffer *rgb) {
    const Py_ssize_t wanted = run.count * packedRgbBytes;
    if (rgb->len != wanted) {
        PyErr_Format(PyExc_ValueError,
                     "a slice of %zd LEDs takes %zd bytes of packed RGB (3 per LED: red, green, "
                     "blue), not %zd",
                     run.count, wanted, rgb->len);
        return false;
    }
    void *copy = nullptr;
    const uint8_t *bytes = static_cast<const uint8_t *>(rgb->buf);
    if (!PyBuffer_IsContiguous(rgb, 'C')) {
        copy = PyMem_Malloc(wanted > 0 ? wanted : 1);
        if (copy == nullptr) {
            PyErr_NoMemory();
            return false;
        }
        if (PyBuffer_ToContiguous(copy, rgb, wanted, 'C') < 0) {
            PyMem_Free(copy);
            return false;
        }
        bytes = static_cast<const uint8_t *>(copy);
    }
    storePackedRgb(strip, run, bytes);
    PyMem_Free(copy);
    return true;
}

bool refuseColorCount(const LedRun &run, const char *given) {
    PyErr_Format(PyExc_ValueError, "a slice of %zd LEDs takes %zd colours, not %s", run.count,
                 run.count, given);
    return false;
}

// Every colour is read before any is stored, so that a refused one changes
// nothing.
bool readColors(PyObject *iterator, const LedRun &run, Rgb *colors) {
    Py_ssize_t taken = 0;
    while (PyObject *item = PyIter_Next(iterator)) {
        // One more than the slice takes is enough to refuse: an iterator
        // may never end.
        if (taken == run.count) {
            Py_DECREF(item);
            return refuseColorCount(run, "more");
        }
        const bool read = readColor(item, ColorTarget::ofLed(run.led(taken)), &colors[taken]);
        Py_DECREF(item);
        if (!read) return false;
        ++taken;
    }
    if (PyErr_Occurred()) return false;
    if (taken == run.count) return true;
    char given[24];
    std::snprintf(given, sizeof given, "%zd", taken);
    return refuseColorCount(run, given);
}

bool assignColors(StripObject *strip, const LedRun &run, PyObject *value) {
    PyObject *iterator = PyObject_GetIter(value);
    if (iterator == nullptr) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Format(PyExc_TypeError,
                         "a slice of LEDs takes packed RGB (bytes, bytearray, ...) or an "
                         "iterable of colours, not %.200s",
                         Py_TYPE(value)->tp_name);
        }
        return false;
    }
    Rgb *colors = PyMem_New(Rgb, run.count > 0 ? run.count : 1);
    bool assigned = colors != nullptr;
    if (!assigned) PyErr_NoMemory();
    assigned = assigned && readColors(iterator, run, colors);
    Py_DECREF(iterator);
    if (assigned) waitForFrameEnd(strip->gate);
    for (Py_ssize_t k = 0; assigned && k < run.count; ++k) storeColor(strip, run.led(k), colors[k]);
    PyMem_Free(colors);
    return assigned;
}

// A buffer of single bytes is packed RGB; any other value, a buffer of wider
// items (an array of ints) included, is iterated as colours.
bool assignRun(StripObject *strip, const LedRun &run, PyObject *value) {
    if (PyObject_CheckBuffer(value)) {
        Py_buffer view;
        if (PyObject_GetBuffer(value, &view, PyBUF_RECORDS_RO) < 0) return false;
        if (view.itemsize == 1) {
            const bool assigned = assignPackedRgb(strip, run, &view);
            PyBuffer_Release(&view);
            return assigned;
        }
        PyBuffer_Release(&view);
    }
    return assignColors(strip, run, value);
}

}  // namespace

Py_ssize_t stripLength(PyObject *self) { return asStrip(self)->output.ledCount; }

PyObject *stripItem(PyObject *self, Py_ssize_t index) {
    const StripObject *strip = asStrip(self);
    if (!checkStripIndex(index, strip->output.ledCount)) return nullptr;
    return colorTuple(loadColor(strip, static_cast<uint32_t>(index)));
}

PyObject *stripSubscript(PyObject *self, PyObject *key) {
    const StripObject *strip = asStrip(self);
    if (PySlice_Check(key)) {
        LedRun run;
        return runOfSlice(strip, key, &run) ? readRun(strip, run) : nullptr;
    }
    if (!PyIndex_Check(key)) return refuseKey(key);
    uint32_t index;
    if (!readStripIndex(key, strip->output.ledCount, &index)) return nullptr;
    return colorTuple(loadColor(strip, index));
}

int stripAssignSubscript(PyObject *self, PyObject *key, PyObject *value) {
    StripObject *strip = asStrip(self);
    // strip[i] = colour, read quickly; anything else the readers below judge.
    long quickIndex;
    Rgb quickColor;
    if (value != nullptr && pycompat::readSmallInt(key, &quickIndex) &&
        readColorQuickly(value, &quickColor)) {
        const long ledCount = static_cast<long>(strip->output.ledCount);
        if (quickIndex < 0) quickIndex += ledCount;
        if (quickIndex >= 0 && quickIndex < ledCount) {
            waitForFrameEnd(strip->gate);
            storeColor(strip, static_cast<uint32_t>(quickIndex), quickColor);
            return 0;
        }
    }
    if (value == nullptr) {
        PyErr_SetString(PyExc_TypeError,
                        "a strip's LEDs cannot be deleted: it has as many as it was made with; "
                        "set them to 0 to turn them off");
        return -1;
    }
    if (PySlice_Check(key)) {
        LedRun run;
        return runOfSlice(strip, key, &run) && assignRun(strip, run, value) ? 0 : -1;
    }
    if (!PyIndex_Check(key)) {
        refuseKey(key);
        return -1;
    }
    uint32_t index;
    Rgb color;
    if (!readStripIndex(key, strip->output.ledCount, &index) ||
        !readColor(value, ColorTarget::ofLed(index), &color)) {
        return -1;
    }
    waitForFrameEnd(strip->gate);
    storeColor(strip, index, color);
    return 0;
}

// Over sq_item, which ends the iteration at the first index past the strip.
PyObject *stripIter(PyObject *self) { return PySeqIter_New(self); }
