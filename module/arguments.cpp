// Argument conversion for the strip's methods: integers, LED indices and
// colours. Every colour a caller gives, to setPixelColor, fill, an index or a
// slice, is read here, so that each form is taken and refused the same way
// everywhere.
#include "module/arguments.h"

#include <climits>
#include <cstdarg>
#include <cstdio>

#include "module/pycompat.h"

namespace {

// Typed Py_ssize_t so that it compares with a sequence's length without a cast, as well as sizing
// the channel arrays.
constexpr Py_ssize_t channelCount = 3;
// Indexed by a channel's place in a colour sequence, so the order must match the Rgb that
// readColorSequence builds: (0, 300, 0) fails at place 1 and is reported as green.
const char *const channelNames[channelCount] = {"red", "green", "blue"};

// arg read whole, clamped beyond 64 bits; false with the interpreter's error
// set, a TypeError for what is no integer, which the callers word.
bool wholeIntegerOf(PyObject *arg, long long *value) {
    // Gives a new reference, even for an arg that is already an int, so it is released before any
    // return below.
    PyObject *number = PyNumber_Index(arg);
    if (number == nullptr) return false;
    int overflow;
    const long long whole = PyLong_AsLongLongAndOverflow(number, &overflow);
    Py_DECREF(number);
    // -1 is a real value as well as the error mark, so only a pending exception tells them apart.
    // Overflow sets no exception and falls through to the clamp: 2**70 gives overflow 1 and so
    // LLONG_MAX.
    if (whole == -1 && PyErr_Occurred()) return false;
    *value = overflow > 0 ? LLONG_MAX : overflow < 0 ? LLONG_MIN : whole;
    return true;
}

}  // namespace

bool readInteger(PyObject *arg, const char *what, long long *value) {
    if (wholeIntegerOf(arg, value)) return true;
    // Only a TypeError is reworded; whatever else an object's __index__ raises reaches the caller
    // as it was.
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
        PyErr_Format(PyExc_TypeError, "%s must be an integer, not %.200s", what,
                     Py_TYPE(arg)->tp_name);
    }
    return false;
}

bool readBoundedInteger(PyObject *arg, const char *what, uint32_t maximum, PyObject *outOfRange,
                        uint32_t *value) {
    long long whole;
    if (!readInteger(arg, what, &whole)) return false;
    // maximum widens to long long here, so the comparison is signed, and a value clamped at either
    // end fails it as well.
    if (whole < 0 || whole > maximum) {
        PyErr_Format(outOfRange, "%s must be from 0 to %u", what, maximum);
        return false;
    }
    *value = static_cast<uint32_t>(whole);
    return true;
}

// The bool becomes the 1 or 0 that "O&" expects of a converter. The variable passed for index must
// be a long long, since the void pointer hides its type from the compiler.
int convertLedIndex(PyObject *arg, void *index) {
    return readInteger(arg, "LED index", static_cast<long long *>(index));
}

// Takes all 32 bits, unlike readColor: 0xFF0000FF passes here, and unpackColor then drops the top
// byte and leaves blue. The variable passed for color must be a uint32_t.
int convertPackedColor(PyObject *arg, void *color) {
    return readBoundedInteger(arg, "setPixelColor(): color", UINT32_MAX, PyExc_OverflowError,
                              static_cast<uint32_t *>(color));
}

namespace {

// The index as the caller wrote it, however large: a clamped value would
// name another.
void raiseIndexOutsideStrip(PyObject *index, uint32_t ledCount) {
    // Converts the caller's object again, because readInteger's result may have been clamped. If
    // that fails, the error it set stands in place of the IndexError.
    PyObject *number = PyNumber_Index(index);
    if (number == nullptr) return;
    PyObject *message =
        ledCount == 0
            ? PyUnicode_FromFormat("LED index %S is outside the strip: it has no LEDs", number)
            : PyUnicode_FromFormat(
                  "LED index %S is outside the strip: it has %u LEDs, 0 to %u (or -%u to -1)",
                  number, ledCount, ledCount - 1, ledCount);
    Py_DECREF(number);
    if (message == nullptr) return;
    PyErr_SetObject(PyExc_IndexError, message);
    Py_DECREF(message);
}

}  // namespace

bool readStripIndex(PyObject *arg, uint32_t ledCount, uint32_t *index) {
    long long whole;
    if (!readInteger(arg, "LED index", &whole)) return false;
    // With 30 LEDs, -1 becomes 29 and -30 becomes 0, while -31 becomes -1 and is refused below.
    // Even LLONG_MIN stays negative after the addition, so a clamped index cannot land on an LED.
    if (whole < 0) whole += ledCount;
    if (whole < 0 || whole >= ledCount) {
        raiseIndexOutsideStrip(arg, ledCount);
        return false;
    }
    *index = static_cast<uint32_t>(whole);
    return true;
}

// Expects an index already counted from the start: no ledCount is added, so a negative one is
// refused as it stands.
bool checkStripIndex(Py_ssize_t index, uint32_t ledCount) {
    if (index >= 0 && index < static_cast<Py_ssize_t>(ledCount)) return true;
    PyObject *number = PyLong_FromSsize_t(index);
    if (number == nullptr) return false;
    raiseIndexOutsideStrip(number, ledCount);
    Py_DECREF(number);
    return false;
}

bool isColorSequence(PyObject *arg) { return !pycompat::isText(arg) && PySequence_Check(arg); }

namespace {

// The target's name: its argument's, or made in `buffer` for an LED.
const char *nameOf(const ColorTarget &target, char (&buffer)[32]) {
    if (target.argument != nullptr) return target.argument;
    // The longest name, with a ten-digit index, takes 25 of the 32 bytes. The result may point
    // into the buffer, so it is valid only as long as the caller's array.
    std::snprintf(buffer, sizeof buffer, "colour of LED %u", unsigned(target.led));
    return buffer;
}

// The attribute lets the compiler check each call's arguments against its format. The result is
// always false, so that a reader can refuse and return in one statement.
bool refuseColor(PyObject *type, const ColorTarget &target, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// A message that opens with the target's name, then format's words.
bool refuseColor(PyObject *type, const ColorTarget &target, const char *format, ...) {
    // The longest message, readColor's with an 80-character type name, needs 158 bytes of rest;
    // longer wording would be cut short by vsnprintf.
    char name[32], rest[160];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(rest, sizeof rest, format, arguments);
    va_end(arguments);
    PyErr_Format(type, "%s%s", nameOf(target, name), rest);
    return false;
}

bool readChannel(PyObject *arg, const ColorTarget &target, Py_ssize_t channel, uint8_t *value) {
    long long whole;
    if (!wholeIntegerOf(arg, &whole)) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
        return refuseColor(PyExc_TypeError, target, ": %s must be an integer, not %.80s",
                           channelNames[channel], Py_TYPE(arg)->tp_name);
    }
    if (whole < 0 || whole > maxChannel) {
        return refuseColor(PyExc_ValueError, target, ": %s must be from 0 to 255",
                           channelNames[channel]);
    }
    *value = static_cast<uint8_t>(whole);
    return true;
}

}  // namespace

bool readColorSequence(PyObject *arg, const ColorTarget &target, Rgb *color) {
    // The length first, so that a long sequence is refused without a copy.
    const Py_ssize_t length = PySequence_Size(arg);
    if (length < 0) return false;
    const char *wrongLength = " must have 3 channels (red, green, blue), not %zd";
    if (length != channelCount) return refuseColor(PyExc_TypeError, target, wrongLength, length);
    PyObject *items = PySequence_Fast(arg, "");
    if (items == nullptr) return false;
    // Its items may not be what its length said.
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(items);
    // Once read is false the loop does not run, so the first error found is the one reported.
    bool read = count == channelCount || refuseColor(PyExc_TypeError, target, wrongLength, count);
    uint8_t channels[channelCount];
    for (Py_ssize_t i = 0; read && i < channelCount; ++i) {
        read = readChannel(PySequence_Fast_GET_ITEM(items, i), target, i, &channels[i]);
    }
    // The items are borrowed from this list or tuple, so it is released only after the last
    // channel is read.
    Py_DECREF(items);
    // Written only when all three channels were good, so a refused colour leaves the caller's
    // value as it was.
    if (read) *color = Rgb{channels[0], channels[1], channels[2]};
    return read;
}

bool readColor(PyObject *arg, const ColorTarget &target, Rgb *color) {
    if (PyIndex_Check(arg)) {
        long long packed;
        if (!wholeIntegerOf(arg, &packed)) return false;
        if (packed < 0 || packed > maxPackedColor) {
            return refuseColor(PyExc_ValueError, target, " must be from 0 to 0xFFFFFF (%u)",
                               maxPackedColor);
        }
        *color = unpackColor(static_cast<uint32_t>(packed));
        return true;
    }
    if (isColorSequence(arg)) return readColorSequence(arg, target, color);
    return refuseColor(PyExc_TypeError, target,
                       " must be an int 0xRRGGBB or a sequence of three ints (red, green, "
                       "blue), not %.80s",
                       Py_TYPE(arg)->tp_name);
}

// The uint8_t channels are promoted to int in the variable argument list, which is what "i" reads.
PyObject *colorTuple(Rgb color) {
    return Py_BuildValue("(iii)", color.red, color.green, color.blue);
}

bool parseArguments(const pycompat::Arguments &args, const char *format, ...) {
    PyObject *tuple = pycompat::argumentTuple(args);
    if (tuple == nullptr) return false;
    va_list values;
    va_start(values, format);
    const int parsed = PyArg_VaParse(tuple, format, values);
    va_end(values);
    // PyArg_VaParse stores borrowed references for formats such as "O", so the tuple must not be
    // what a caller relies on to keep those objects alive.
    Py_DECREF(tuple);
    return parsed != 0;
}
