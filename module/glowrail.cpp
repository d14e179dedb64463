// The Python face of glowrail: module glowrail and its strip type
// Tessivo_GlowRail. A strip is a record with a pixel buffer that is already
// laid out as the body of an APA102 frame. Every method here parses its
// arguments and reads or changes that record; begin, show and close hand it
// to output/ and turn what fails there into exceptions. Nothing reaches the
// LEDs until show().

// Lengths handed to Py_BuildValue("s#") are Py_ssize_t, not int: a pixel
// buffer may be larger than 2 GiB.
#define PY_SSIZE_T_CLEAN

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "module/pycompat.h"
#include "module/strip_object.h"

// The release, from the version line of module/build.cfg, which the CMake
// build and setup.py both turn into this macro.
#ifndef GLOWRAIL_VERSION
#error "GLOWRAIL_VERSION must come from module/build.cfg's version line"
#endif

namespace {

// 4 * ledCount must fit in 32 bits.
constexpr uint32_t ledCountLimit = 1u << 30;

constexpr uint32_t defaultSpiSpeedHz = 8000000;
constexpr uint8_t spiDataPin = 10;
constexpr uint8_t spiClockPin = 11;

// Without an order keyword an LED's bytes read 0xFF, blue, red, green.
constexpr uint8_t defaultRedOffset = 2;
constexpr uint8_t defaultGreenOffset = 3;
constexpr uint8_t defaultBlueOffset = 1;

// The leading byte of every LED slot: three 1 bits and full global current.
constexpr uint8_t ledStartByte = 0xFF;

StripObject *asStrip(PyObject *self) { return reinterpret_cast<StripObject *>(self); }

// The method table doubles as the module's function table, where there is no
// strip behind self: it is nullptr in Python 2.7 and the module in 3.x.
bool requireStrip(PyObject *self, const char *method) {
    if (self != nullptr && !PyModule_Check(self)) return true;
    PyErr_Format(PyExc_TypeError,
                 "glowrail.%s() needs a strip: call it on a Tessivo_GlowRail object, "
                 "e.g. glowrail.Tessivo_GlowRail(30).%s()",
                 method, method);
    return false;
}

uint8_t *ledSlot(StripObject *strip, uint32_t index) {
    return strip->output.pixelBuffer + static_cast<size_t>(index) * bytesPerLed;
}

void resetPixels(StripObject *strip) {
    const uint32_t ledCount = strip->output.ledCount;
    if (strip->output.pixelBuffer == nullptr) return;
    std::memset(strip->output.pixelBuffer, 0, static_cast<size_t>(ledCount) * bytesPerLed);
    for (uint32_t i = 0; i < ledCount; ++i) ledSlot(strip, i)[0] = ledStartByte;
}

uint32_t packColor(uint8_t red, uint8_t green, uint8_t blue) {
    return static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(green) << 8 | blue;
}

// A RuntimeWarning pointing at the caller's line. False when the warnings
// filter turned it into an exception, which is then set.
bool warnCaller(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    PyObject *message = PyUnicode_FromFormatV(format, arguments);
    va_end(arguments);
    if (message == nullptr) return false;
    PyObject *text = PyUnicode_AsUTF8String(message);
    Py_DECREF(message);
    if (text == nullptr) return false;
    const int result = PyErr_WarnEx(PyExc_RuntimeWarning, PyBytes_AsString(text), 1);
    Py_DECREF(text);
    return result == 0;
}

// ---------------------------------------------------------------------------
// Integer arguments

// Reads an integer argument whole, where the "I" format would keep its low 32
// bits and so take 2**32 + 5 for 5. Whatever has __index__ is an integer;
// floats and other numbers are not, so that 2.5 or Decimal('2.5') is never
// truncated. A value beyond 64 bits is clamped to the nearest 64-bit one,
// which lies outside every range checked here.
bool readInteger(PyObject *arg, const char *what, long long *value) {
    PyObject *number = PyNumber_Index(arg);
    if (number == nullptr) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Format(PyExc_TypeError, "%s must be an integer, not %.200s", what,
                         Py_TYPE(arg)->tp_name);
        }
        return false;
    }
    int overflow;
    const long long whole = PyLong_AsLongLongAndOverflow(number, &overflow);
    Py_DECREF(number);
    if (whole == -1 && PyErr_Occurred()) return false;
    *value = overflow > 0 ? LLONG_MAX : overflow < 0 ? LLONG_MIN : whole;
    return true;
}

// An integer from 0 to maximum, or outOfRange raised naming the range.
bool readBoundedInteger(PyObject *arg, const char *what, uint32_t maximum, PyObject *outOfRange,
                        uint32_t *value) {
    long long whole;
    if (!readInteger(arg, what, &whole)) return false;
    if (whole < 0 || whole > maximum) {
        PyErr_Format(outOfRange, "%s must be from 0 to %u", what, maximum);
        return false;
    }
    *value = static_cast<uint32_t>(whole);
    return true;
}

// Converters for PyArg_ParseTuple's "O&".

// Any integer: one outside 0 to ledCount - 1 names no LED, which the pixel
// methods take as an index outside the strip, however far outside.
int convertLedIndex(PyObject *arg, void *index) {
    return readInteger(arg, "LED index", static_cast<long long *>(index));
}

int convertPackedColor(PyObject *arg, void *color) {
    return readBoundedInteger(arg, "setPixelColor(): color", UINT32_MAX, PyExc_OverflowError,
                              static_cast<uint32_t *>(color));
}

bool isInStrip(const StripObject *strip, long long index) {
    return index >= 0 && index < strip->output.ledCount;
}

// ---------------------------------------------------------------------------
// Construction

struct StripSettings {
    uint32_t ledCount = 0;
    uint32_t spiSpeedHz = defaultSpiSpeedHz;
    uint8_t dataGpio = spiDevicePin;
    uint8_t clockGpio = spiDevicePin;
    uint8_t redOffset = defaultRedOffset;
    uint8_t greenOffset = defaultGreenOffset;
    uint8_t blueOffset = defaultBlueOffset;
};

// The constructor's arguments by name, whether they came by position or by
// keyword; borrowed, nullptr where not given.
struct StripArguments {
    PyObject *leds = nullptr;
    PyObject *spiSpeedHz = nullptr;
    PyObject *dataPin = nullptr;
    PyObject *clockPin = nullptr;
};

// The argument keywords in the order of each form's positions: for the SPI
// forms, and for (leds, data_pin, clock_pin).
const char *spiFormKeywords[] = {"leds", "spi_speed_hz", "data_pin", "clock_pin", nullptr};
const char *pinFormKeywords[] = {"leds", "data_pin", "clock_pin", "spi_speed_hz", nullptr};
const char *const orderKeyword = "order";

// The keywords that name an argument, in a dictionary of their own: the
// parser would refuse the others, which only earn a warning.
PyObject *argumentKeywordsOf(PyObject *kwds) {
    PyObject *named = PyDict_New();
    if (named == nullptr) return nullptr;
    for (const char **name = spiFormKeywords; *name != nullptr; ++name) {
        PyObject *value = PyDict_GetItemString(kwds, *name);
        if (value != nullptr && PyDict_SetItemString(named, *name, value) < 0) {
            Py_DECREF(named);
            return nullptr;
        }
    }
    return named;
}

// The positional count picks the form, and with it what the second
// argument means: the SPI rate of (leds, spi_speed_hz) or the data pin of
// (leds, data_pin, clock_pin).
bool collectArguments(PyObject *args, PyObject *kwds, StripArguments *given) {
    const Py_ssize_t count = PyTuple_GET_SIZE(args);
    if (count > 3) {
        PyErr_Format(PyExc_TypeError,
                     "Tessivo_GlowRail() takes 0 to 3 positional arguments (%zd given): "
                     "(), (leds), (leds, spi_speed_hz) or (leds, data_pin, clock_pin)",
                     count);
        return false;
    }
    const bool pins = count == 3;
    const char **names = pins ? pinFormKeywords : spiFormKeywords;
    for (Py_ssize_t i = 0; kwds != nullptr && i < count; ++i) {
        if (PyDict_GetItemString(kwds, names[i]) == nullptr) continue;
        PyErr_Format(PyExc_TypeError,
                     "Tessivo_GlowRail() got %s twice: as argument %zd and as a keyword", names[i],
                     i + 1);
        return false;
    }
    PyObject **second = pins ? &given->dataPin : &given->spiSpeedHz;
    PyObject **third = pins ? &given->clockPin : &given->dataPin;
    PyObject **fourth = pins ? &given->spiSpeedHz : &given->clockPin;
    PyObject *named = nullptr;
    if (kwds != nullptr && (named = argumentKeywordsOf(kwds)) == nullptr) return false;
    const int parsed = PyArg_ParseTupleAndKeywords(args, named, "|OOOO:Tessivo_GlowRail",
                                                   const_cast<char **>(names), &given->leds, second,
                                                   third, fourth);
    Py_XDECREF(named);
    return parsed != 0;
}

bool checkArgumentsMakeOneForm(const StripArguments &given) {
    const bool dataPin = given.dataPin != nullptr;
    const bool clockPin = given.clockPin != nullptr;
    if (given.spiSpeedHz != nullptr && (dataPin || clockPin)) {
        PyErr_SetString(PyExc_TypeError,
                        "Tessivo_GlowRail(): spi_speed_hz is the SPI device's rate, and "
                        "data_pin and clock_pin make a GPIO strip: give one or the other");
        return false;
    }
    // Half a pair would make a GPIO strip whose other pin is 255, which
    // begin() cannot drive.
    if (dataPin != clockPin) {
        PyErr_SetString(PyExc_TypeError,
                        "Tessivo_GlowRail(): data_pin and clock_pin go together: give both for "
                        "a GPIO strip, or neither for the SPI device");
        return false;
    }
    return true;
}

bool readPin(PyObject *arg, const char *what, uint8_t *pin) {
    uint32_t value;
    if (!readBoundedInteger(arg, what, 255, PyExc_OverflowError, &value)) return false;
    *pin = static_cast<uint8_t>(value);
    return true;
}

bool readArguments(const StripArguments &given, StripSettings *settings) {
    if (given.leds != nullptr &&
        !readBoundedInteger(given.leds, "Tessivo_GlowRail(): the LED count", ledCountLimit - 1,
                            PyExc_ValueError, &settings->ledCount)) {
        return false;
    }
    if (given.spiSpeedHz != nullptr &&
        !readBoundedInteger(given.spiSpeedHz, "Tessivo_GlowRail(): spi_speed_hz", UINT32_MAX,
                            PyExc_OverflowError, &settings->spiSpeedHz)) {
        return false;
    }
    if (given.dataPin == nullptr) return true;
    return readPin(given.dataPin, "Tessivo_GlowRail(): data_pin", &settings->dataGpio) &&
           readPin(given.clockPin, "Tessivo_GlowRail(): clock_pin", &settings->clockGpio);
}

// GPIO 10 and 11 are the SoC's own SPI data-out and clock pins, so that pair
// is better served by the SPI device than by bit-banging.
void preferSpiDeviceForSpiPins(StripSettings *settings) {
    if (settings->dataGpio == spiDataPin && settings->clockGpio == spiClockPin) {
        settings->dataGpio = spiDevicePin;
        settings->clockGpio = spiDevicePin;
    }
}

// Position of the first occurrence of the letter in either case, or -1.
Py_ssize_t firstPositionOf(const char *text, char lower, char upper) {
    for (Py_ssize_t i = 0; text[i] != '\0'; ++i) {
        if (text[i] == lower || text[i] == upper) return i;
    }
    return -1;
}

// A colour's offset is its letter's position + 1; a missing letter keeps the
// default. Positions past the third would point outside the LED's 4 bytes.
bool takeColorOffset(const char *order, char lower, char upper, uint8_t *offset) {
    Py_ssize_t position = firstPositionOf(order, lower, upper);
    if (position < 0) return true;
    if (position >= static_cast<Py_ssize_t>(bytesPerLed) - 1) {
        PyErr_Format(PyExc_ValueError,
                     "Tessivo_GlowRail(): order letter '%c' stands at character %zd; "
                     "r, g and b must each come within the first 3 characters",
                     order[position], position + 1);
        return false;
    }
    *offset = static_cast<uint8_t>(position + 1);
    return true;
}

// The order as C text; a NUL would end it early and hide the letters after.
const char *orderText(PyObject *value) {
    if (!pycompat::isText(value)) {
        PyErr_Format(PyExc_TypeError,
                     "Tessivo_GlowRail(): order must be a string such as 'rgb', not %.200s",
                     Py_TYPE(value)->tp_name);
        return nullptr;
    }
    Py_ssize_t length;
    const char *text = pycompat::asciiText(value, &length);
    if (text == nullptr) return nullptr;
    if (std::strlen(text) != static_cast<size_t>(length)) {
        PyErr_SetString(PyExc_ValueError,
                        "Tessivo_GlowRail(): order must not contain a NUL character");
        return nullptr;
    }
    return text;
}

bool parseColorOrder(PyObject *kwds, StripSettings *settings) {
    if (kwds == nullptr) return true;
    PyObject *value = PyDict_GetItemString(kwds, orderKeyword);
    if (value == nullptr) return true;
    const char *order = orderText(value);
    if (order == nullptr) return false;
    return takeColorOffset(order, 'r', 'R', &settings->redOffset) &&
           takeColorOffset(order, 'g', 'G', &settings->greenOffset) &&
           takeColorOffset(order, 'b', 'B', &settings->blueOffset);
}

// A letter the order leaves out keeps its default byte, which another letter
// may have taken: the strip works, but one of the two colours never shows.
bool warnOfSharedColorBytes(const StripSettings &settings) {
    const struct {
        const char *name;
        uint8_t offset;
    } colors[] = {{"red", settings.redOffset},
                  {"green", settings.greenOffset},
                  {"blue", settings.blueOffset}};
    for (int i = 0; i < 3; ++i) {
        for (int j = i + 1; j < 3; ++j) {
            if (colors[i].offset != colors[j].offset) continue;
            return warnCaller(
                "Tessivo_GlowRail(): order puts %s and %s on the same byte (byte %d of each "
                "LED), so %s never shows; give all three letters, e.g. order='rgb'",
                colors[i].name, colors[j].name, colors[i].offset, colors[i].name);
        }
    }
    return true;
}

bool discardKey(PyObject *dict, const char *name) {
    return PyDict_GetItemString(dict, name) == nullptr || PyDict_DelItemString(dict, name) == 0;
}

// The keywords that are neither an argument nor order, sorted; an empty list
// when there are none.
PyObject *unknownKeywordsOf(PyObject *kwds) {
    PyObject *rest = PyDict_Copy(kwds);
    if (rest == nullptr) return nullptr;
    bool discarded = discardKey(rest, orderKeyword);
    for (const char **name = spiFormKeywords; discarded && *name != nullptr; ++name) {
        discarded = discardKey(rest, *name);
    }
    PyObject *names = discarded ? PyDict_Keys(rest) : nullptr;
    Py_DECREF(rest);
    if (names != nullptr && PyList_Sort(names) < 0) Py_CLEAR(names);
    return names;
}

// Unknown keywords are no error, so that a program written for a later
// release still runs; but a misspelt one (oder=) must not pass unnoticed.
bool warnOfUnknownKeywords(PyObject *kwds) {
    if (kwds == nullptr) return true;
    PyObject *names = unknownKeywordsOf(kwds);
    if (names == nullptr) return false;
    const bool passed = PyList_GET_SIZE(names) == 0 ||
                        warnCaller(
                            "Tessivo_GlowRail() ignores the unknown keyword arguments %R; it takes "
                            "leds, spi_speed_hz, data_pin, clock_pin and order",
                            names);
    Py_DECREF(names);
    return passed;
}

bool parseSettings(PyObject *args, PyObject *kwds, StripSettings *settings) {
    StripArguments given;
    if (!collectArguments(args, kwds, &given) || !checkArgumentsMakeOneForm(given) ||
        !readArguments(given, settings) || !parseColorOrder(kwds, settings)) {
        return false;
    }
    preferSpiDeviceForSpiPins(settings);
    // Only a construction that would succeed warns, and a warning made an
    // error by the warnings filter fails it.
    return warnOfUnknownKeywords(kwds) && warnOfSharedColorBytes(*settings);
}

// On failure the exception is set and nothing is held.
bool allocatePixelBuffer(uint32_t ledCount, uint8_t **buffer) {
    *buffer = nullptr;
    if (ledCount == 0) return true;
    *buffer = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(ledCount) * bytesPerLed));
    if (*buffer != nullptr) return true;
    PyErr_NoMemory();
    return false;
}

void fillRecord(StripObject *strip, const StripSettings &settings, uint8_t *pixelBuffer) {
    StripOutput &output = strip->output;
    output.ledCount = settings.ledCount;
    output.dataBit = 0;
    output.clockBit = 0;
    output.spiSpeedHz = settings.spiSpeedHz;
    output.spiFd = -1;
    output.spiPieceLimit = 0;
    output.pixelBuffer = pixelBuffer;
    output.scaledBuffer = nullptr;
    output.dataGpio = settings.dataGpio;
    output.clockGpio = settings.clockGpio;
    output.brightnessScale = 0;
    strip->redOffset = settings.redOffset;
    strip->greenOffset = settings.greenOffset;
    strip->blueOffset = settings.blueOffset;
}

PyObject *stripNew(PyTypeObject *type, PyObject *args, PyObject *kwds) {
    StripSettings settings;
    if (!parseSettings(args, kwds, &settings)) return nullptr;

    uint8_t *pixelBuffer;
    if (!allocatePixelBuffer(settings.ledCount, &pixelBuffer)) return nullptr;
    PyObject *self = type->tp_alloc(type, 0);
    if (self == nullptr) {
        std::free(pixelBuffer);
        return nullptr;
    }
    fillRecord(asStrip(self), settings, pixelBuffer);
    // __new__ may be called without __init__; no byte the module never wrote
    // may reach getPixels() or the wire.
    resetPixels(asStrip(self));
    return self;
}

int stripInit(PyObject *self, PyObject *, PyObject *) {
    resetPixels(asStrip(self));
    return 0;
}

void stripDealloc(PyObject *self) {
    StripOutput *output = &asStrip(self)->output;
    releaseOutput(output);
    std::free(output->scaledBuffer);
    std::free(output->pixelBuffer);
    Py_TYPE(self)->tp_free(self);
}

// ---------------------------------------------------------------------------
// Output failures

// Makers often run their first program without root rights; the hint has to
// reach them even when the exception is swallowed or the traceback scrolls
// away, and it must come in its place among what the program prints.
void tellUserDeviceWontOpen(const char *path) {
    pycompat::flushSysStdout();
    std::printf("Can't open %s (try 'sudo')\n", path);
    std::fflush(stdout);
}

PyObject *raiseOSError(int errorNumber, const char *message) {
    PyObject *value = Py_BuildValue("(is)", errorNumber, message);
    if (value != nullptr) {
        PyErr_SetObject(PyExc_OSError, value);
        Py_DECREF(value);
    }
    return nullptr;
}

PyObject *raiseMappingFailure(int errorNumber) {
    char message[128];
    std::snprintf(message, sizeof message, "Can't mmap(): %s", std::strerror(errorNumber));
    return raiseOSError(errorNumber, message);
}

// The strip can still light on this board, through the SPI device.
PyObject *raiseUnsupportedBoard(const OutputError &error) {
    char message[sizeof error.detail + 160];
    std::snprintf(message, sizeof message,
                  "No GPIO strip on this board: %s. Wire the strip to the SPI pins (GPIO 10 "
                  "and 11) and construct it without pins",
                  error.detail);
    return raiseOSError(error.errorNumber, message);
}

// An IOError (in Python 3 the OSError subclass of the errno) that carries the
// device as filename, with a text of its own.
PyObject *raiseDeviceError(int errorNumber, const char *message, const char *path) {
    PyObject *value = Py_BuildValue("(iss)", errorNumber, message, path);
    if (value != nullptr) {
        PyErr_SetObject(PyExc_IOError, value);
        Py_DECREF(value);
    }
    return nullptr;
}

PyObject *raiseGpioDevicesRefused(const OutputError &error) {
    tellUserDeviceWontOpen(error.path);
    char message[sizeof error.detail + 160];
    std::snprintf(message, sizeof message,
                  "%s: join the gpio group (sudo adduser $USER gpio, then log in again), or "
                  "run as root",
                  error.detail);
    return raiseDeviceError(error.errorNumber, message, error.path);
}

// Every failure that begin and show report becomes its exception here, and
// nowhere else. Returns nullptr, for the method to return.
PyObject *raiseOutputError(const OutputError &error) {
    switch (error.failure) {
        case OutputFailure::deviceOpen:
            tellUserDeviceWontOpen(error.path);
            break;
        case OutputFailure::deviceRequest:
            break;
        case OutputFailure::registerMap:
            return raiseMappingFailure(error.errorNumber);
        case OutputFailure::undrivablePin:
            PyErr_Format(PyExc_ValueError,
                         "%s pin %u cannot be driven: GPIO strips use pins 0 to %u%s",
                         error.pinRole, error.pin, error.pinCount - 1, error.detail);
            return nullptr;
        case OutputFailure::unsupportedBoard:
            return raiseUnsupportedBoard(error);
        case OutputFailure::gpioDevicesRefused:
            return raiseGpioDevicesRefused(error);
        case OutputFailure::pinBusy: {
            char message[160];
            std::snprintf(message, sizeof message,
                          "%s pin %u is taken: another open GPIO strip drives it; close that "
                          "strip first, or use another pin",
                          error.pinRole, error.pin);
            return raiseOSError(error.errorNumber, message);
        }
    }
    errno = error.errorNumber;
    return PyErr_SetFromErrnoWithFilename(PyExc_IOError, error.path);
}

// ---------------------------------------------------------------------------
// Methods

PyDoc_STRVAR(beginDoc,
             "begin() -> None\n"
             "\n"
             "Opens the strip's output: the SPI device /dev/spidev0.0 (mode 0, the\n"
             "strip's rate), or the two GPIO pins, made outputs driven low through\n"
             "/dev/gpiomem (/dev/gpiomem0 on a Pi 5; /dev/mem where there is no\n"
             "gpiomem or it is refused). Calling it again opens the output again.\n"
             "Nothing is sent until show().\n"
             "\n"
             "Raises IOError when the SPI device or the GPIO devices do not open\n"
             "(after printing \"Can't open ... (try 'sudo')\"), OSError when the\n"
             "board's GPIO registers cannot be reached or mapped, or (EBUSY) for a\n"
             "pin another open strip drives, ValueError for a GPIO pin the board\n"
             "cannot drive (above 31; above 27 on a Pi 5). In Python 3 both are\n"
             "OSError, of the subclass for the errno (PermissionError without the\n"
             "rights).");

PyObject *stripBegin(PyObject *self, PyObject *) {
    if (!requireStrip(self, "begin")) return nullptr;
    OutputError error;
    if (!openOutput(&asStrip(self)->output, &error)) return raiseOutputError(error);
    Py_RETURN_NONE;
}

PyDoc_STRVAR(clearDoc,
             "clear() -> None\n"
             "\n"
             "Sets every LED to black in the pixel buffer. The LEDs change at the\n"
             "next show().");

PyObject *stripClear(PyObject *self, PyObject *) {
    if (!requireStrip(self, "clear")) return nullptr;
    StripObject *strip = asStrip(self);
    // All three colour bytes, whatever the offsets: with a repeated letter in
    // order one byte may belong to no colour.
    const uint32_t ledCount = strip->output.ledCount;
    for (uint32_t i = 0; i < ledCount; ++i) std::memset(ledSlot(strip, i) + 1, 0, 3);
    Py_RETURN_NONE;
}

PyDoc_STRVAR(setBrightnessDoc,
             "setBrightness(brightness) -> None\n"
             "\n"
             "Sets the brightness, 0 to 255, that show() scales every colour by\n"
             "(255, the start value, sends the colours as stored). The stored\n"
             "colours never change.\n"
             "\n"
             "Raises OverflowError outside 0 to 255, TypeError for a non-integer.");

PyObject *stripSetBrightness(PyObject *self, PyObject *args) {
    if (!requireStrip(self, "setBrightness")) return nullptr;
    uint8_t brightness;
    if (!PyArg_ParseTuple(args, "b:setBrightness", &brightness)) return nullptr;
    // 255 wraps to 0, which show() takes as "send unscaled".
    asStrip(self)->output.brightnessScale = static_cast<uint8_t>(brightness + 1);
    Py_RETURN_NONE;
}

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

PyDoc_STRVAR(setPixelColorDoc,
             "setPixelColor(index, color) -> None\n"
             "setPixelColor(index, red, green, blue) -> None\n"
             "\n"
             "Sets LED index (0 is the first) in the pixel buffer, to a packed\n"
             "colour 0xRRGGBB (as Color() makes; bits 24 to 31 are ignored) or to\n"
             "three channels 0 to 255. An index outside the strip, negative or\n"
             "however large, is ignored. The LED changes at the next show().\n"
             "\n"
             "Raises TypeError for other than 2 or 4 arguments or a non-integer,\n"
             "OverflowError for a colour outside 0 to 2**32 - 1 or a channel outside\n"
             "0 to 255.");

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

// Larger bodies cannot be sent whole: the transports count a frame's bytes
// in 32 bits.
constexpr uint64_t frameBodyLimit = uint64_t{1} << 32;

bool checkFrameBodyLength(const Py_buffer &body) {
    if (static_cast<uint64_t>(body.len) < frameBodyLimit) return true;
    PyErr_Format(PyExc_ValueError,
                 "show(): a frame body must be shorter than 4 GiB (4294967296 bytes); "
                 "this one has %zd",
                 body.len);
    return false;
}

PyDoc_STRVAR(showDoc,
             "show() -> None\n"
             "show(body) -> None\n"
             "\n"
             "Sends one frame on the output that begin() opened: the strip's pixels,\n"
             "scaled by the brightness, or body (bytes or any other bytes-like\n"
             "object, such as a bytearray, under 4 GiB; in Python 3 not a str) as\n"
             "the LED frames, byte for byte and unscaled. Before begin() and after\n"
             "close() it sends nothing.\n"
             "\n"
             "Raises TypeError for two or more arguments or a body without a buffer,\n"
             "ValueError for a body of 4 GiB or more, IOError when the device refuses\n"
             "the frame. A refused call sends nothing.");

PyObject *stripShow(PyObject *self, PyObject *args) {
    if (!requireStrip(self, "show")) return nullptr;
    StripOutput *output = &asStrip(self)->output;
    OutputError error;
    bool sent;
    const Py_ssize_t count = PyTuple_GET_SIZE(args);
    if (count > 1) {
        PyErr_Format(PyExc_TypeError,
                     "show() takes no argument (the strip's pixels) or 1 argument (a frame body "
                     "to send as it is) (%zd given)",
                     count);
        return nullptr;
    }
    if (count == 1) {
        Py_buffer body;
        if (!PyArg_ParseTuple(args, PYCOMPAT_BYTES "*:show", &body)) return nullptr;
        if (!checkFrameBodyLength(body)) {
            PyBuffer_Release(&body);
            return nullptr;
        }
        // A caller's buffer is a finished frame body: it goes out as given,
        // unscaled, however long it is.
        sent = sendFrame(output, static_cast<const uint8_t *>(body.buf),
                         static_cast<uint32_t>(body.len), &error);
        PyBuffer_Release(&body);
    } else {
        sent = sendPixels(output, &error);
    }
    if (!sent) return raiseOutputError(error);
    Py_RETURN_NONE;
}

PyDoc_STRVAR(colorDoc,
             "Color(red, green, blue) -> int\n"
             "\n"
             "Packs three channels, each 0 to 255, into one colour 0xRRGGBB for\n"
             "setPixelColor(). Works on the module too: glowrail.Color(255, 0, 0).\n"
             "\n"
             "Raises OverflowError outside 0 to 255, TypeError for a non-integer.");

PyObject *stripColor(PyObject *, PyObject *args) {
    uint8_t red, green, blue;
    if (!PyArg_ParseTuple(args, "bbb:Color", &red, &green, &blue)) return nullptr;
    return Py_BuildValue("I", packColor(red, green, blue));
}

PyDoc_STRVAR(getPixelColorDoc,
             "getPixelColor(index) -> int\n"
             "\n"
             "The colour of LED index as stored, packed 0xRRGGBB and unscaled by the\n"
             "brightness; 0 for an index outside the strip, negative or however large.\n"
             "\n"
             "Raises TypeError for a non-integer.");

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

PyDoc_STRVAR(numPixelsDoc,
             "numPixels() -> int\n"
             "\n"
             "The number of LEDs the strip was made with.");

PyObject *stripNumPixels(PyObject *self, PyObject *) {
    if (!requireStrip(self, "numPixels")) return nullptr;
    return Py_BuildValue("I", asStrip(self)->output.ledCount);
}

PyDoc_STRVAR(getBrightnessDoc,
             "getBrightness() -> int\n"
             "\n"
             "The brightness setBrightness() gave, 0 to 255; 255 for a new strip.");

PyObject *stripGetBrightness(PyObject *self, PyObject *) {
    if (!requireStrip(self, "getBrightness")) return nullptr;
    uint8_t brightness = static_cast<uint8_t>(asStrip(self)->output.brightnessScale - 1);
    return Py_BuildValue("H", static_cast<int>(brightness));
}

PyDoc_STRVAR(getPixelsDoc,
             "getPixels() -> bytes or None\n"
             "\n"
             "A copy of the pixel buffer, as show() sends it at full brightness: 4\n"
             "bytes per LED, 0xFF and then the colours in the strip's order. None\n"
             "for a strip of 0 LEDs.");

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

PyDoc_STRVAR(closeDoc,
             "close() -> None\n"
             "\n"
             "Releases the output: closes the SPI device, or makes the two pins\n"
             "inputs again. Harmless when nothing is open. Deleting the strip does\n"
             "the same.");

PyObject *stripClose(PyObject *self, PyObject *) {
    if (!requireStrip(self, "close")) return nullptr;
    releaseOutput(&asStrip(self)->output);
    Py_RETURN_NONE;
}

PyDoc_STRVAR(refuseCopyDoc,
             "Refuses: a strip owns a device (the SPI descriptor or two GPIO pins),\n"
             "which a copy or an unpickled strip could not share. Raises TypeError.");

// copy.copy, copy.deepcopy and pickle, at every protocol, ask for one of
// these; without them protocol 2 would rebuild a fresh strip of 0 LEDs.
PyObject *stripRefuseCopy(PyObject *, PyObject *) {
    PyErr_SetString(PyExc_TypeError,
                    "cannot pickle or copy a Tessivo_GlowRail: it owns a device; make a new "
                    "strip with the same arguments instead");
    return nullptr;
}

// The strip's methods. From begin on they are the module's functions too; the
// refusals come first so that they stay the type's alone.
PyMethodDef stripMethods[] = {
    {"__reduce__", stripRefuseCopy, METH_VARARGS, refuseCopyDoc},
    {"__reduce_ex__", stripRefuseCopy, METH_VARARGS, refuseCopyDoc},
    {"begin", stripBegin, METH_NOARGS, beginDoc},
    {"clear", stripClear, METH_NOARGS, clearDoc},
    {"setBrightness", stripSetBrightness, METH_VARARGS, setBrightnessDoc},
    {"setPixelColor", stripSetPixelColor, METH_VARARGS, setPixelColorDoc},
    {"show", stripShow, METH_VARARGS, showDoc},
    {"Color", stripColor, METH_VARARGS, colorDoc},
    {"getPixelColor", stripGetPixelColor, METH_VARARGS, getPixelColorDoc},
    {"numPixels", stripNumPixels, METH_NOARGS, numPixelsDoc},
    {"getBrightness", stripGetBrightness, METH_NOARGS, getBrightnessDoc},
    {"getPixels", stripGetPixels, METH_NOARGS, getPixelsDoc},
    {"close", stripClose, METH_NOARGS, closeDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef *const moduleFunctions = &stripMethods[2];

// ---------------------------------------------------------------------------
// The type

PyDoc_STRVAR(stripDoc,
             "Tessivo_GlowRail(leds=0)\n"
             "Tessivo_GlowRail(leds, spi_speed_hz)\n"
             "Tessivo_GlowRail(leds, data_pin, clock_pin)\n"
             "\n"
             "A strip of leds APA102 LEDs (0 to 2**30 - 1) and its pixel buffer. The\n"
             "first two forms send through the SPI device /dev/spidev0.0, at\n"
             "spi_speed_hz (8000000 unless given; 0 keeps the device's own rate). The\n"
             "third bit-bangs two GPIO pins, Broadcom numbers 0 to 31; data_pin 10\n"
             "with clock_pin 11 is the SPI device's own pair and uses the device.\n"
             "\n"
             "Keywords: leds, spi_speed_hz, data_pin and clock_pin stand for the\n"
             "arguments of those names; order gives the LED chip's colour order as\n"
             "letters, e.g. order='rgb' (default 'brg'; each of r, g and b counts at\n"
             "its first place, within the first three characters). Other keywords\n"
             "are ignored with a RuntimeWarning, as is an order that leaves two\n"
             "colours on one byte.\n"
             "\n"
             "Nothing is sent until begin() and show(). A strip owns its device:\n"
             "it cannot be copied or pickled.\n"
             "\n"
             "Raises TypeError for 4 or more positional arguments, an argument given\n"
             "twice, spi_speed_hz with pins, one pin without the other, a non-integer\n"
             "or an order that is not a string; ValueError for an LED count outside\n"
             "0 to 2**30 - 1 and for an order with a NUL or with r, g or b past the\n"
             "third character; OverflowError for a pin outside 0 to 255 or a rate\n"
             "outside 0 to 2**32 - 1; MemoryError without memory for the pixels.\n"
             "\n"
             "Example:\n"
             "\n"
             "    strip = glowrail.Tessivo_GlowRail(30, order='rgb')\n"
             "    strip.begin()\n"
             "    strip.setPixelColor(0, glowrail.Color(255, 0, 0))\n"
             "    strip.setBrightness(64)\n"
             "    strip.show()\n"
             "    strip.close()");

PyTypeObject stripType = {
    PyVarObject_HEAD_INIT(nullptr, 0) /* ob_size */
    "glowrail.Tessivo_GlowRail",      /* tp_name */
    sizeof(StripObject),              /* tp_basicsize */
    0,                                /* tp_itemsize */
    stripDealloc,                     /* tp_dealloc */
    0,                                /* tp_print; tp_vectorcall_offset in 3.x */
    nullptr,                          /* tp_getattr */
    nullptr,                          /* tp_setattr */
    nullptr,                          /* tp_compare; tp_as_async in 3.x */
    nullptr,                          /* tp_repr */
    nullptr,                          /* tp_as_number */
    nullptr,                          /* tp_as_sequence */
    nullptr,                          /* tp_as_mapping */
    nullptr,                          /* tp_hash */
    nullptr,                          /* tp_call */
    nullptr,                          /* tp_str */
    nullptr,                          /* tp_getattro */
    nullptr,                          /* tp_setattro */
    nullptr,                          /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT,               /* tp_flags: no subclasses, no GC */
    stripDoc,                         /* tp_doc */
    nullptr,                          /* tp_traverse */
    nullptr,                          /* tp_clear */
    nullptr,                          /* tp_richcompare */
    0,                                /* tp_weaklistoffset */
    nullptr,                          /* tp_iter */
    nullptr,                          /* tp_iternext */
    stripMethods,                     /* tp_methods */
    nullptr,                          /* tp_members */
    nullptr,                          /* tp_getset */
    nullptr,                          /* tp_base */
    nullptr,                          /* tp_dict */
    nullptr,                          /* tp_descr_get */
    nullptr,                          /* tp_descr_set */
    0,                                /* tp_dictoffset */
    stripInit,                        /* tp_init */
    nullptr,                          /* tp_alloc: inherited */
    stripNew,                         /* tp_new */
    nullptr,                          /* tp_free: inherited */
    nullptr,                          /* tp_is_gc */
    nullptr,                          /* tp_bases */
    nullptr,                          /* tp_mro */
    nullptr,                          /* tp_cache */
    nullptr,                          /* tp_subclasses */
    nullptr,                          /* tp_weaklist */
    nullptr,                          /* tp_del */
    0,                                /* tp_version_tag */
    PYCOMPAT_TYPE_SLOTS_SINCE_3       /* tp_finalize and after, in 3.x only */
};

PyDoc_STRVAR(moduleDoc,
             "APA102 LED strips on a Raspberry Pi, through the SPI device or two GPIO\n"
             "pins.\n"
             "\n"
             "Make a strip with Tessivo_GlowRail (see help(glowrail.Tessivo_GlowRail)),\n"
             "set its pixels, and send them with show():\n"
             "\n"
             "    import glowrail\n"
             "    strip = glowrail.Tessivo_GlowRail(30)\n"
             "    strip.begin()\n"
             "    strip.setPixelColor(0, glowrail.Color(255, 0, 0))\n"
             "    strip.show()\n"
             "\n"
             "The strip's methods are module functions too, but only Color works\n"
             "without a strip; the others raise TypeError. __version__ is the\n"
             "release.");

// ---------------------------------------------------------------------------
// Initialisation

// A new reference to the module, or nullptr with the error set.
PyObject *makeModule() {
    PyObject *module = pycompat::createModule("glowrail", moduleDoc, moduleFunctions);
    if (module == nullptr) return nullptr;
    PyObject *type = reinterpret_cast<PyObject *>(&stripType);
    if (PyType_Ready(&stripType) < 0 ||
        PyModule_AddStringConstant(module, "__version__", GLOWRAIL_VERSION) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    Py_INCREF(type);
    // Takes the reference only when it succeeds.
    if (PyModule_AddObject(module, "Tessivo_GlowRail", type) < 0) {
        Py_DECREF(type);
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}

}  // namespace

PYCOMPAT_MODULE_INIT(glowrail, makeModule)
