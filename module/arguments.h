// Argument conversion: the integers, LED indices and colours the strip's
// methods take, read one way wherever they come in, with messages that name
// what was wrong. Each reader returns true, or false with the exception set
// and nothing written.
#pragma once

#include <cstdint>

#include "module/pycompat.h"

// The largest channel and packed colour a caller may give.
constexpr long long maxChannel = 255;
constexpr uint32_t maxPackedColor = 0xFFFFFF;

// A colour as its three channels, whatever order the strip's LEDs take them in.
struct Rgb {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

// The packed form 0xRRGGBB. Bits 24 to 31 are ignored when a colour is taken
// apart, and 0 when one is built.
inline uint32_t packColor(Rgb color) {
    return static_cast<uint32_t>(color.red) << 16 | static_cast<uint32_t>(color.green) << 8 |
           color.blue;
}

inline Rgb unpackColor(uint32_t packed) {
    return Rgb{static_cast<uint8_t>(packed >> 16), static_cast<uint8_t>(packed >> 8),
               static_cast<uint8_t>(packed)};
}

// An integer read whole, where the "I" format would keep its low 32 bits:
// whatever has __index__, never a float or another number that merely
// converts to int. Beyond 64 bits it is clamped, which lies outside every
// range checked here. `what` opens the message: "<what> must be an integer".
bool readInteger(PyObject *arg, const char *what, long long *value);

// An integer from 0 to maximum, or outOfRange raised naming the range.
bool readBoundedInteger(PyObject *arg, const char *what, uint32_t maximum, PyObject *outOfRange,
                        uint32_t *value);

// Converters for PyArg_ParseTuple's "O&". An LED index (long long) is any
// integer: one outside the strip names no LED, which setPixelColor and
// getPixelColor let pass, however far outside. A packed colour (uint32_t) is
// 0 to 2**32 - 1.
int convertLedIndex(PyObject *arg, void *index);
int convertPackedColor(PyObject *arg, void *color);

// A subscript's index, counted from the end when negative; IndexError when it
// names no LED of a strip of ledCount.
bool readStripIndex(PyObject *arg, uint32_t ledCount, uint32_t *index);
bool checkStripIndex(Py_ssize_t index, uint32_t ledCount);

// Whether arg is a colour of channels rather than a packed one: a sequence
// that is not text (a str has three characters, not three channels).
bool isColorSequence(PyObject *arg);

// What a colour is for, as its messages name it: an argument of a call
// ("fill(): color"), or the LED it goes to ("colour of LED 3"). The name is
// made only for a message, so that reading a colour costs no formatting.
struct ColorTarget {
    const char *argument;  // nullptr: the LED's colour
    uint32_t led;

    static ColorTarget ofArgument(const char *name) { return ColorTarget{name, 0}; }
    static ColorTarget ofLed(uint32_t index) { return ColorTarget{nullptr, index}; }
};

// A colour in either form: an int 0 to 0xFFFFFF, or a sequence of three ints
// (red, green, blue) from 0 to 255. ValueError for a value out of range,
// TypeError for one of the wrong kind, each naming the target.
bool readColor(PyObject *arg, const ColorTarget &target, Rgb *color);
bool readColorSequence(PyObject *arg, const ColorTarget &target, Rgb *color);

// A new (red, green, blue) tuple of ints, or nullptr with the error set.
PyObject *colorTuple(Rgb color);

// The interpreter's own reading of a method's arguments, PyArg_ParseTuple's,
// for the forms and the errors a method leaves to it: its errors then keep
// the interpreter's words.
bool parseArguments(const pycompat::Arguments &args, const char *format, ...);

// The quick reads of the common arguments, inline: each is true with the
// value set, or false, with nothing set and no error, for any value it does
// not take, which the general readers above then read and judge. They take
// the ints pycompat::readSmallInt reads.

// A channel, 0 to 255.
inline bool readChannelQuickly(PyObject *arg, uint8_t *channel) {
    unsigned long value;
    if (!pycompat::readSmallUnsigned(arg, &value) || value > unsigned(maxChannel)) return false;
    *channel = static_cast<uint8_t>(value);
    return true;
}

// A colour: an int 0 to 0xFFFFFF, or a tuple of three channels.
inline bool readColorQuickly(PyObject *arg, Rgb *color) {
    unsigned long packed;
    if (pycompat::readSmallUnsigned(arg, &packed)) {
        if (packed > maxPackedColor) return false;
        *color = unpackColor(static_cast<uint32_t>(packed));
        return true;
    }
    if (!PyTuple_CheckExact(arg) || PyTuple_GET_SIZE(arg) != 3) return false;
    return readChannelQuickly(PyTuple_GET_ITEM(arg, 0), &color->red) &&
           readChannelQuickly(PyTuple_GET_ITEM(arg, 1), &color->green) &&
           readChannelQuickly(PyTuple_GET_ITEM(arg, 2), &color->blue);
}
