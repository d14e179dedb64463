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
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "module/strip_object.h"

#define GLOWRAIL_EXPORT extern "C" __attribute__((visibility("default")))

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
// strip behind self.
bool requireStrip(PyObject *self, const char *method) {
    if (self != nullptr) return true;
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

bool parsePositionalForm(PyObject *args, StripSettings *settings) {
    Py_ssize_t count = PyTuple_Size(args);
    switch (count) {
        case 0:
            return true;
        case 1:
            return PyArg_ParseTuple(args, "I:Tessivo_GlowRail", &settings->ledCount);
        case 2:
            return PyArg_ParseTuple(args, "II:Tessivo_GlowRail", &settings->ledCount,
                                    &settings->spiSpeedHz);
        case 3:
            return PyArg_ParseTuple(args, "Ibb:Tessivo_GlowRail", &settings->ledCount,
                                    &settings->dataGpio, &settings->clockGpio);
        default:
            PyErr_Format(PyExc_TypeError,
                         "Tessivo_GlowRail() takes 0 to 3 positional arguments (%zd given): "
                         "(), (leds), (leds, spi_speed_hz) or (leds, data_pin, clock_pin)",
                         count);
            return false;
    }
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

bool parseColorOrder(PyObject *kwds, StripSettings *settings) {
    if (kwds == nullptr) return true;
    PyObject *value = PyDict_GetItemString(kwds, "order");
    if (value == nullptr) return true;
    if (!PyString_Check(value) && !PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError,
                     "Tessivo_GlowRail(): order must be a string such as 'rgb', not %.200s",
                     Py_TYPE(value)->tp_name);
        return false;
    }
    const char *order = PyString_AsString(value);  // unicode: may fail to encode
    if (order == nullptr) return false;
    return takeColorOffset(order, 'r', 'R', &settings->redOffset) &&
           takeColorOffset(order, 'g', 'G', &settings->greenOffset) &&
           takeColorOffset(order, 'b', 'B', &settings->blueOffset);
}

bool checkLedCount(uint32_t ledCount) {
    if (ledCount < ledCountLimit) return true;
    PyErr_Format(PyExc_ValueError,
                 "Tessivo_GlowRail(): LED count must be below %u, got %u "
                 "(a negative count reads as a huge one)",
                 ledCountLimit, ledCount);
    return false;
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
    if (!parsePositionalForm(args, &settings)) return nullptr;
    preferSpiDeviceForSpiPins(&settings);
    if (!parseColorOrder(kwds, &settings)) return nullptr;
    if (!checkLedCount(settings.ledCount)) return nullptr;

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
// away, and it must come before anything the program prints afterwards.
void tellUserDeviceWontOpen(const char *path) {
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
    char board[64];
    if (error.soc != nullptr) {
        std::snprintf(board, sizeof board, "names the SoC %s", error.soc);
    } else {
        std::snprintf(board, sizeof board, "puts its peripherals at 0x%08X",
                      unsigned(error.peripheralBase));
    }
    char message[256];
    std::snprintf(message, sizeof message,
                  "No GPIO strip on this board: its device tree %s, and GPIO strips need "
                  "a Raspberry Pi 1 to 4. Wire the strip to the SPI pins (GPIO 10 and 11) "
                  "and construct it without pins",
                  board);
    return raiseOSError(error.errorNumber, message);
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
                         "%s pin %u cannot be driven: GPIO strips use pins 0 to %u", error.pinRole,
                         error.pin, drivablePinCount - 1);
            return nullptr;
        case OutputFailure::unsupportedBoard:
            return raiseUnsupportedBoard(error);
    }
    errno = error.errorNumber;
    return PyErr_SetFromErrnoWithFilename(PyExc_IOError, error.path);
}

// ---------------------------------------------------------------------------
// Methods

PyObject *stripBegin(PyObject *self, PyObject *) {
    if (!requireStrip(self, "begin")) return nullptr;
    OutputError error;
    if (!openOutput(&asStrip(self)->output, &error)) return raiseOutputError(error);
    Py_RETURN_NONE;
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

bool parsePixelColor(PyObject *args, uint32_t *index, uint8_t *red, uint8_t *green, uint8_t *blue) {
    Py_ssize_t count = PyTuple_Size(args);
    if (count == 2) {
        uint32_t color;
        if (!PyArg_ParseTuple(args, "II:setPixelColor", index, &color)) return false;
        *red = static_cast<uint8_t>(color >> 16);
        *green = static_cast<uint8_t>(color >> 8);
        *blue = static_cast<uint8_t>(color);
        return true;
    }
    if (count == 4) return PyArg_ParseTuple(args, "Ibbb:setPixelColor", index, red, green, blue);
    PyErr_Format(PyExc_TypeError,
                 "setPixelColor() takes 2 arguments (index, color) or 4 arguments "
                 "(index, red, green, blue) (%zd given)",
                 count);
    return false;
}

PyObject *stripSetPixelColor(PyObject *self, PyObject *args) {
    if (!requireStrip(self, "setPixelColor")) return nullptr;
    StripObject *strip = asStrip(self);
    uint32_t index;
    uint8_t red, green, blue;
    if (!parsePixelColor(args, &index, &red, &green, &blue)) return nullptr;
    if (index < strip->output.ledCount) {
        // In this order, so that where two offsets coincide the later colour wins.
        uint8_t *slot = ledSlot(strip, index);
        slot[strip->redOffset] = red;
        slot[strip->greenOffset] = green;
        slot[strip->blueOffset] = blue;
    }
    Py_RETURN_NONE;
}

PyObject *stripShow(PyObject *self, PyObject *args) {
    if (!requireStrip(self, "show")) return nullptr;
    StripOutput *output = &asStrip(self)->output;
    OutputError error;
    bool sent;
    if (PyTuple_GET_SIZE(args) == 1) {
        // A caller's buffer is a finished frame body: it goes out as given,
        // unscaled, however long it is.
        Py_buffer body;
        if (!PyArg_ParseTuple(args, "s*:show", &body)) return nullptr;
        sent =
            sendFrame(output, static_cast<const uint8_t *>(body.buf), uint32_t(body.len), &error);
        PyBuffer_Release(&body);
    } else {
        // Any other count of arguments sends the strip's own pixels.
        sent = sendPixels(output, &error);
    }
    if (!sent) return raiseOutputError(error);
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
    uint32_t index;
    if (!PyArg_ParseTuple(args, "I:getPixelColor", &index)) return nullptr;
    uint32_t color = 0;
    if (index < strip->output.ledCount) {
        const uint8_t *slot = ledSlot(strip, index);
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
    // A strip of 0 LEDs has no buffer, and "s#" builds None from none.
    return Py_BuildValue("s#", reinterpret_cast<const char *>(output.pixelBuffer),
                         static_cast<Py_ssize_t>(byteCount));
}

PyObject *stripClose(PyObject *self, PyObject *) {
    if (!requireStrip(self, "close")) return nullptr;
    releaseOutput(&asStrip(self)->output);
    Py_RETURN_NONE;
}

// Both the type's methods and the module's functions.
PyMethodDef stripMethods[] = {
    {"begin", stripBegin, METH_NOARGS, nullptr},
    {"clear", stripClear, METH_NOARGS, nullptr},
    {"setBrightness", stripSetBrightness, METH_VARARGS, nullptr},
    {"setPixelColor", stripSetPixelColor, METH_VARARGS, nullptr},
    {"show", stripShow, METH_VARARGS, nullptr},
    {"Color", stripColor, METH_VARARGS, nullptr},
    {"getPixelColor", stripGetPixelColor, METH_VARARGS, nullptr},
    {"numPixels", stripNumPixels, METH_NOARGS, nullptr},
    {"getBrightness", stripGetBrightness, METH_NOARGS, nullptr},
    {"getPixels", stripGetPixels, METH_NOARGS, nullptr},
    {"close", stripClose, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------------------
// The type

PyTypeObject stripType = {
    PyVarObject_HEAD_INIT(nullptr, 0) /* ob_size */
    "glowrail.Tessivo_GlowRail",      /* tp_name */
    sizeof(StripObject),              /* tp_basicsize */
    0,                                /* tp_itemsize */
    stripDealloc,                     /* tp_dealloc */
    nullptr,                          /* tp_print */
    nullptr,                          /* tp_getattr */
    nullptr,                          /* tp_setattr */
    nullptr,                          /* tp_compare */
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
    nullptr,                          /* tp_doc */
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
};

}  // namespace

// ---------------------------------------------------------------------------
// Initialisation

GLOWRAIL_EXPORT void initglowrail(void) {
    PyObject *module =
        Py_InitModule4("glowrail", stripMethods, nullptr, nullptr, PYTHON_API_VERSION);
    if (module == nullptr) return;
    if (PyType_Ready(&stripType) < 0) return;
    Py_INCREF(&stripType);
    // Steals the reference; on failure the error stays set and the import fails.
    PyModule_AddObject(module, "Tessivo_GlowRail", reinterpret_cast<PyObject *>(&stripType));
}
