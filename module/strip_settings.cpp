// The constructor's arguments: which positional form the caller used, what
// each argument means in it, the keywords that stand for them, the colour
// order and the gamma. Everything here only reads the arguments; nothing is
// allocated for the strip until they are all sound.
#include "module/strip_settings.h"

#include <cstring>

#include "module/arguments.h"
#include "module/pycompat.h"
#include "module/warn.h"
#include "output/gamma.h"

namespace {

// 4 * ledCount must fit in 32 bits.
constexpr uint32_t ledCountLimit = 1u << 30;

constexpr uint8_t spiDataPin = 10;
constexpr uint8_t spiClockPin = 11;

// Rates this low are no SPI rate anyone means: they are what a pin number
// turns into in the second place of (leds, spi_speed_hz).
constexpr uint32_t lowestLikelySpiSpeedHz = 10000;

// The constructor's arguments by name, whether they came by position or by
// keyword; borrowed, nullptr where not given. The rate may be a second
// positional argument that its caller meant as a pin.
struct StripArguments {
    PyObject *leds = nullptr;
    PyObject *spiSpeedHz = nullptr;
    PyObject *dataPin = nullptr;
    PyObject *clockPin = nullptr;
    // Keyword-only, of the SPI forms: the device and whether its CE line is driven.
    PyObject *spiBus = nullptr;
    PyObject *spiDevice = nullptr;
    PyObject *chipSelect = nullptr;
    bool rateByPosition = false;
};

// The argument keywords in the order of each form's positions: for the SPI
// forms, and for (leds, data_pin, clock_pin). Those past the third position
// are keywords only, since no form takes more than three positional
// arguments.
const char *spiFormKeywords[] = {"leds",    "spi_speed_hz", "data_pin",    "clock_pin",
                                 "spi_bus", "spi_device",   "chip_select", nullptr};
const char *pinFormKeywords[] = {"leds",    "data_pin",   "clock_pin",   "spi_speed_hz",
                                 "spi_bus", "spi_device", "chip_select", nullptr};
const char *const orderKeyword = "order";
const char *const gammaKeyword = "gamma";

// The gamma's range as the messages give it.
#define GAMMA_RANGE "1.0 to 3.0"
static_assert(leastGamma == 1.0 && mostGamma == 3.0, "GAMMA_RANGE gives the range");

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
    const int parsed = PyArg_ParseTupleAndKeywords(
        args, named, "|OOOOOOO:Tessivo_GlowRail", const_cast<char **>(names), &given->leds, second,
        third, fourth, &given->spiBus, &given->spiDevice, &given->chipSelect);
    Py_XDECREF(named);
    given->rateByPosition = count == 2;
    return parsed != 0;
}

// (leds, 23, clock_pin=24): the caller named a pin and meant the 23 as the
// other, and must not be told of a spi_speed_hz they never wrote.
bool refusePositionalRateWithPins(const StripArguments &given) {
    const char *pins = given.clockPin == nullptr  ? "data_pin"
                       : given.dataPin == nullptr ? "clock_pin"
                                                  : "data_pin and clock_pin";
    PyObject *message = PyUnicode_FromFormat(
        "Tessivo_GlowRail(): the positional %R was read as the SPI rate, which cannot go with "
        "%s: with two positional arguments the second is the rate. For a GPIO strip give both "
        "pins by position, Tessivo_GlowRail(leds, data_pin, clock_pin), or both by name",
        given.spiSpeedHz, pins);
    if (message == nullptr) return false;
    PyErr_SetObject(PyExc_TypeError, message);
    Py_DECREF(message);
    return false;
}

// The first SPI setting given by keyword, and what it is; nullptr for none.
struct SpiKeyword {
    const char *name;
    const char *meaning;
};

const SpiKeyword *spiKeywordGiven(const StripArguments &given) {
    static const SpiKeyword keywords[] = {
        {"spi_speed_hz", "is the SPI device's rate"},
        {"spi_bus", "chooses the SPI device"},
        {"spi_device", "chooses the SPI device"},
        {"chip_select", "is a setting of the SPI device"},
    };
    const PyObject *values[] = {given.spiSpeedHz, given.spiBus, given.spiDevice, given.chipSelect};
    for (size_t i = 0; i < sizeof keywords / sizeof keywords[0]; ++i) {
        if (values[i] != nullptr) return &keywords[i];
    }
    return nullptr;
}

bool checkArgumentsMakeOneForm(const StripArguments &given) {
    const bool dataPin = given.dataPin != nullptr;
    const bool clockPin = given.clockPin != nullptr;
    if (given.rateByPosition && (dataPin || clockPin)) return refusePositionalRateWithPins(given);
    const SpiKeyword *spiKeyword = spiKeywordGiven(given);
    if (spiKeyword != nullptr && (dataPin || clockPin)) {
        PyErr_Format(PyExc_TypeError,
                     "Tessivo_GlowRail(): %s %s, and data_pin and clock_pin make a GPIO strip: "
                     "give one or the other",
                     spiKeyword->name, spiKeyword->meaning);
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

// True or False, or the integers 1 and 0 that stand for them: a str such as
// "no" would be true, and is refused instead.
bool readFlag(PyObject *arg, const char *what, bool *flag) {
    if (!PyIndex_Check(arg)) {
        PyErr_Format(PyExc_TypeError, "%s must be True or False, not %.200s", what,
                     Py_TYPE(arg)->tp_name);
        return false;
    }
    long long value;
    if (!readInteger(arg, what, &value)) return false;
    if (value != 0 && value != 1) {
        PyErr_Format(PyExc_ValueError, "%s must be True or False (or 1 or 0), not %lld", what,
                     value);
        return false;
    }
    *flag = value == 1;
    return true;
}

// The device /dev/spidev<spi_bus>.<spi_device>, and whether frames drive its
// chip select.
bool readSpiDevice(const StripArguments &given, StripSettings *settings) {
    uint32_t value;
    if (given.spiBus != nullptr) {
        if (!readBoundedInteger(given.spiBus, "Tessivo_GlowRail(): spi_bus", spiBusCount - 1,
                                PyExc_OverflowError, &value)) {
            return false;
        }
        settings->spiBus = static_cast<uint16_t>(value);
    }
    if (given.spiDevice != nullptr) {
        if (!readBoundedInteger(given.spiDevice, "Tessivo_GlowRail(): spi_device",
                                spiDeviceCount - 1, PyExc_OverflowError, &value)) {
            return false;
        }
        settings->spiDevice = static_cast<uint8_t>(value);
    }
    return given.chipSelect == nullptr ||
           readFlag(given.chipSelect, "Tessivo_GlowRail(): chip_select", &settings->spiChipSelect);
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
    if (!readSpiDevice(given, settings)) return false;
    if (given.dataPin == nullptr) return true;
    if (!readPin(given.dataPin, "Tessivo_GlowRail(): data_pin", &settings->dataGpio) ||
        !readPin(given.clockPin, "Tessivo_GlowRail(): clock_pin", &settings->clockGpio)) {
        return false;
    }
    // One pin cannot be both lines: such a strip never sees a frame. A data
    // pin of 255 is no pin but the SPI device.
    if (settings->dataGpio == settings->clockGpio && settings->dataGpio != spiDevicePin) {
        PyErr_Format(PyExc_ValueError,
                     "Tessivo_GlowRail(): data_pin and clock_pin are both %u; a GPIO strip "
                     "needs two pins, one for each line",
                     unsigned(settings->dataGpio));
        return false;
    }
    return true;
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

bool refuseGammaKind(PyObject *value) {
    PyErr_Format(PyExc_TypeError,
                 "Tessivo_GlowRail(): gamma must be a number from " GAMMA_RANGE
                 ", such as 2.2, or None, not %.200s",
                 Py_TYPE(value)->tp_name);
    return false;
}

// The value as the caller wrote it (%R, which 2.7's PyErr_Format lacks).
bool refuseGammaValue(PyObject *value) {
    PyObject *message = PyUnicode_FromFormat("Tessivo_GlowRail(): gamma must be from " GAMMA_RANGE
                                             " (2.2 suits most strips), not %R",
                                             value);
    if (message == nullptr) return false;
    PyErr_SetObject(PyExc_ValueError, message);
    Py_DECREF(message);
    return false;
}

// A number of the range, or None (no gamma, the default): an int, a float,
// or whatever converts to float (numpy's floats, Decimal). A bool is refused:
// gamma=True reads as "gamma on", which no gamma means.
bool parseGamma(PyObject *kwds, StripSettings *settings) {
    if (kwds == nullptr) return true;
    PyObject *value = PyDict_GetItemString(kwds, gammaKeyword);
    if (value == nullptr || value == Py_None) return true;
    if (PyBool_Check(value) || !PyNumber_Check(value)) return refuseGammaKind(value);
    const double gamma = PyFloat_AsDouble(value);
    if (gamma == -1 && PyErr_Occurred()) {
        // A complex is no real number; an int too large for a float lies
        // outside the range, as -1 does.
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            return refuseGammaKind(value);
        }
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
        PyErr_Clear();
    }
    // NaN fails both comparisons.
    if (!(gamma >= leastGamma && gamma <= mostGamma)) return refuseGammaValue(value);
    settings->gamma = gamma;
    return true;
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
    bool discarded = discardKey(rest, orderKeyword) && discardKey(rest, gammaKeyword);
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
                            "leds, spi_speed_hz, spi_bus, spi_device, chip_select, data_pin, "
                            "clock_pin, order and gamma",
                            names);
    Py_DECREF(names);
    return passed;
}

// Tessivo_GlowRail(60, 18), a habit from libraries whose second argument is
// a pin, makes a strip clocked at 18 Hz. A rate by name was meant as one, and
// 0 keeps the device's own.
bool warnOfPinTakenForRate(const StripArguments &given, const StripSettings &settings) {
    if (!given.rateByPosition || settings.spiSpeedHz == 0 ||
        settings.spiSpeedHz >= lowestLikelySpiSpeedHz) {
        return true;
    }
    return warnCaller(
        "Tessivo_GlowRail(): the second positional argument is the SPI rate, so this strip "
        "clocks its LEDs at %u Hz; for a GPIO strip give both pins, as (leds, data_pin, "
        "clock_pin) or with data_pin= and clock_pin=",
        settings.spiSpeedHz);
}

}  // namespace

bool parseSettings(PyObject *args, PyObject *kwds, StripSettings *settings) {
    StripArguments given;
    if (!collectArguments(args, kwds, &given) || !checkArgumentsMakeOneForm(given) ||
        !readArguments(given, settings) || !parseColorOrder(kwds, settings) ||
        !parseGamma(kwds, settings)) {
        return false;
    }
    preferSpiDeviceForSpiPins(settings);
    // Only a construction that would succeed warns, and a warning made an
    // error by the warnings filter fails it.
    return warnOfUnknownKeywords(kwds) && warnOfSharedColorBytes(*settings) &&
           warnOfPinTakenForRate(given, *settings);
}
