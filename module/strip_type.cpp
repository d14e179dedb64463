// The strip type and its life: a strip is made from its settings
// (module/strip_settings.h), opened, sent and closed through output/, used
// as a context manager, shown by repr, and freed. Laid out as CPython's
// Modules/xxmodule.c lays out a type: the record (module/strip_object.h), the
// methods, the method table, the type object. The pixel methods and the
// sequence protocol live in module/pixels.cpp, the docstrings in
// module/docstrings.h.
#include "module/strip_type.h"

#include <cstdint>
#include <cstdio>

#include "module/arguments.h"
#include "module/docstrings.h"
#include "module/output_errors.h"
#include "module/pixels.h"
#include "module/pycompat.h"
#include "module/strip_object.h"
#include "module/strip_settings.h"
#include "module/warn.h"
#include "output/gamma.h"

// In 2.7 a module function's self is nullptr, in 3.x the module.
bool refuseNonStrip(PyObject *self, const char *method) {
    if (self != nullptr && !PyModule_Check(self)) return true;
    PyErr_Format(PyExc_TypeError,
                 "glowrail.%s() needs a strip: call it on a Tessivo_GlowRail object, "
                 "e.g. glowrail.Tessivo_GlowRail(30).%s()",
                 method, method);
    return false;
}

namespace {

// ---------------------------------------------------------------------------
// Making and freeing a strip

// On failure the exception is set and nothing is held.
bool allocatePixelBuffer(uint32_t ledCount, uint8_t **buffer) {
    *buffer = nullptr;
    if (ledCount == 0) return true;
    *buffer = allocateLedFrames(ledCount);
    if (*buffer != nullptr) return true;
    PyErr_NoMemory();
    return false;
}

// nullptr for a strip without a gamma. On failure the exception is set and
// nothing is held.
bool allocateGammaTable(double gamma, GammaTable **table) {
    *table = nullptr;
    if (gamma == 0) return true;
    *table = newGammaTable(gamma);
    if (*table != nullptr) return true;
    PyErr_NoMemory();
    return false;
}

void fillRecord(StripObject *strip, const StripSettings &settings, uint8_t *pixelBuffer,
                GammaTable *gammaTable) {
    StripOutput &output = strip->output;
    output.ledCount = settings.ledCount;
    output.dataBit = 0;
    output.clockBit = 0;
    output.spiSpeedHz = settings.spiSpeedHz;
    output.spiFd = -1;
    selectSpiDevice(&output, settings.spiBus, settings.spiDevice, settings.spiChipSelect);
    output.spiPieceLimit = 0;
    output.pixelBuffer = pixelBuffer;
    output.scaledBuffer = nullptr;
    output.gammaTable = gammaTable;
    output.dataGpio = settings.dataGpio;
    output.clockGpio = settings.clockGpio;
    output.brightnessScale = 0;
    strip->redOffset = settings.redOffset;
    strip->greenOffset = settings.greenOffset;
    strip->blueOffset = settings.blueOffset;
    strip->gamma = settings.gamma;
    strip->hasBegun = false;
    strip->warnedOfShowBeforeBegin = false;
}

PyObject *stripNew(PyTypeObject *type, PyObject *args, PyObject *kwds) {
    StripSettings settings;
    if (!parseSettings(args, kwds, &settings)) return nullptr;

    uint8_t *pixelBuffer;
    if (!allocatePixelBuffer(settings.ledCount, &pixelBuffer)) return nullptr;
    GammaTable *gammaTable;
    if (!allocateGammaTable(settings.gamma, &gammaTable)) {
        freeLedFrames(pixelBuffer);
        return nullptr;
    }
    PyObject *self = type->tp_alloc(type, 0);
    if (self == nullptr) {
        freeGammaTable(gammaTable);
        freeLedFrames(pixelBuffer);
        return nullptr;
    }
    fillRecord(asStrip(self), settings, pixelBuffer, gammaTable);
    openFrameGate(&asStrip(self)->gate);
    // __new__ may be called without __init__; no byte the module never wrote
    // may reach getPixels() or the wire.
    resetPixels(asStrip(self));
    return self;
}

int stripInit(PyObject *self, PyObject *, PyObject *) {
    waitForFrameEnd(asStrip(self)->gate);
    resetPixels(asStrip(self));
    return 0;
}

// No frame is on the wire: the caller of show() holds a reference to its strip.
void stripDealloc(PyObject *self) {
    StripOutput *output = &asStrip(self)->output;
    releaseOutput(output);
    freeLedFrames(output->scaledBuffer);
    freeGammaTable(output->gammaTable);
    freeLedFrames(output->pixelBuffer);
    Py_TYPE(self)->tp_free(self);
}

// ---------------------------------------------------------------------------
// Methods: the output

bool beginStrip(StripObject *strip) {
    waitForFrameEnd(strip->gate);
    OutputError error;
    if (!openOutput(&strip->output, &error)) {
        raiseOutputError(error);
        return false;
    }
    strip->hasBegun = true;
    return true;
}

PyObject *stripBegin(PyObject *self, PyObject *) {
    if (!requireStrip(self, "begin")) return nullptr;
    if (!beginStrip(asStrip(self))) return nullptr;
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

// A show() before any begin() succeeded has no output to send on, and its
// LEDs stay dark with no error: the first one says why. After close() the
// caller has chosen that.
bool warnOfShowBeforeBegin(StripObject *strip) {
    if (strip->hasBegun || strip->warnedOfShowBeforeBegin) return true;
    strip->warnedOfShowBeforeBegin = true;
    return warnCaller(
        "show() sent nothing: no begin() has opened the strip's output; call begin() first, or "
        "use the strip in a with block");
}

// The frame goes out without the GIL, once no other frame of the strip is on
// the wire; with no output open there is nothing to wait for.
template <typename Send>
bool sendOnWire(StripObject *strip, Send send) {
    waitForFrameEnd(strip->gate);
    if (!outputIsOpen(&strip->output)) return true;
    FrameOnWire frame(strip->gate);
    return send();
}

PyObject *stripShow(PyObject *self, pycompat::Arguments args) {
    if (!requireStrip(self, "show")) return nullptr;
    StripObject *strip = asStrip(self);
    OutputError error;
    bool sent;
    if (args.count > 1) {
        PyErr_Format(PyExc_TypeError,
                     "show() takes no argument (the strip's pixels) or 1 argument (a frame body "
                     "to send as it is) (%zd given)",
                     args.count);
        return nullptr;
    }
    if (args.count == 1) {
        Py_buffer body;
        if (!parseArguments(args, PYCOMPAT_BYTES "*:show", &body)) return nullptr;
        if (!checkFrameBodyLength(body) || !warnOfShowBeforeBegin(strip)) {
            PyBuffer_Release(&body);
            return nullptr;
        }
        // A caller's buffer is a finished frame body: it goes out as given,
        // unscaled, however long it is.
        sent = sendOnWire(strip, [&] {
            return sendFrame(&strip->output, static_cast<const uint8_t *>(body.buf),
                             static_cast<uint32_t>(body.len), &error);
        });
        PyBuffer_Release(&body);
    } else {
        if (!warnOfShowBeforeBegin(strip)) return nullptr;
        sent = sendOnWire(strip, [&] { return sendPixels(&strip->output, &error); });
    }
    if (!sent) return raiseOutputError(error);
    Py_RETURN_NONE;
}

// Another thread's frame may still be using the output.
void closeOutputAfterFrame(StripObject *strip) {
    waitForFrameEnd(strip->gate);
    releaseOutput(&strip->output);
}

PyObject *stripClose(PyObject *self, PyObject *) {
    if (!requireStrip(self, "close")) return nullptr;
    closeOutputAfterFrame(asStrip(self));
    Py_RETURN_NONE;
}

// A begin() that fails may leave an earlier output open (it keeps a working
// one); a with block that never starts must leave nothing open, since no
// __exit__ will come to close it.
PyObject *stripEnter(PyObject *self, PyObject *) {
    StripObject *strip = asStrip(self);
    if (!beginStrip(strip)) {
        // The failure's message may have run Python code, and another
        // thread's show() with it.
        closeOutputAfterFrame(strip);
        return nullptr;
    }
    Py_INCREF(self);
    return self;
}

// Returns None, so that the block's exception goes on.
PyObject *stripExit(PyObject *self, pycompat::Arguments args) {
    if (args.count != 3) {
        // The interpreter's words for the wrong count.
        PyObject *tuple = pycompat::argumentTuple(args), *type, *value, *traceback;
        if (tuple != nullptr) {
            PyArg_UnpackTuple(tuple, "__exit__", 3, 3, &type, &value, &traceback);
            Py_DECREF(tuple);
        }
        return nullptr;
    }
    closeOutputAfterFrame(asStrip(self));
    Py_RETURN_NONE;
}

// copy.copy, copy.deepcopy and pickle, at every protocol, ask for one of
// these; without them protocol 2 would rebuild a fresh strip of 0 LEDs.
PyObject *stripRefuseCopy(PyObject *, pycompat::Arguments) {
    PyErr_SetString(PyExc_TypeError,
                    "cannot pickle or copy a Tessivo_GlowRail: it owns a device; make a new "
                    "strip with the same arguments instead");
    return nullptr;
}

// ", gamma 2.2" for a strip with a gamma, as repr() takes the float; else
// "". False with the error set.
bool describeGamma(double gamma, char (&text)[48]) {
    text[0] = '\0';
    if (gamma == 0) return true;
    char *number = PyOS_double_to_string(gamma, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
    if (number == nullptr) return false;
    std::snprintf(text, sizeof text, ", gamma %s", number);
    PyMem_Free(number);
    return true;
}

// <glowrail.Tessivo_GlowRail: 60 LEDs on /dev/spidev0.0 at 8000000 Hz, closed>
// <glowrail.Tessivo_GlowRail: 60 LEDs on /dev/spidev0.1 driving CE1 at 8000000 Hz, gamma 2.2, open>
PyObject *stripRepr(PyObject *self) {
    const StripOutput &output = asStrip(self)->output;
    const char *leds = output.ledCount == 1 ? "LED" : "LEDs";
    const char *state = outputIsOpen(&output) ? "open" : "closed";
    char gamma[48];
    if (!describeGamma(asStrip(self)->gamma, gamma)) return nullptr;
    if (output.dataGpio != spiDevicePin) {
        return PyUnicode_FromFormat(
            "<glowrail.Tessivo_GlowRail: %u %s on GPIO %u (data) and GPIO %u (clock)%s, %s>",
            output.ledCount, leds, unsigned(output.dataGpio), unsigned(output.clockGpio), gamma,
            state);
    }
    char chipSelect[16] = "";
    if (output.spiChipSelect) {
        std::snprintf(chipSelect, sizeof chipSelect, " driving CE%u", unsigned(output.spiDevice));
    }
    if (output.spiSpeedHz == 0) {
        return PyUnicode_FromFormat(
            "<glowrail.Tessivo_GlowRail: %u %s on %s%s at the device's own rate%s, %s>",
            output.ledCount, leds, spiDevicePathOf(&output), chipSelect, gamma, state);
    }
    return PyUnicode_FromFormat("<glowrail.Tessivo_GlowRail: %u %s on %s%s at %u Hz%s, %s>",
                                output.ledCount, leds, spiDevicePathOf(&output), chipSelect,
                                output.spiSpeedHz, gamma, state);
}

// ---------------------------------------------------------------------------
// The method table

// The type's methods. The first ones are the type's alone; from begin on
// they are the module's functions too (moduleFunctions), as they always were.
PyMethodDef stripMethods[] = {
    {"fill", stripFill, METH_O, fillDoc},
    {"__enter__", stripEnter, METH_NOARGS, enterDoc},
    {"__exit__", PYCOMPAT_ARGUMENTS_METHOD(stripExit), PYCOMPAT_METH_ARGUMENTS, exitDoc},
    {"__reduce__", PYCOMPAT_ARGUMENTS_METHOD(stripRefuseCopy), PYCOMPAT_METH_ARGUMENTS, reduceDoc},
    {"__reduce_ex__", PYCOMPAT_ARGUMENTS_METHOD(stripRefuseCopy), PYCOMPAT_METH_ARGUMENTS,
     reduceExDoc},
    {"begin", stripBegin, METH_NOARGS, beginDoc},
    {"clear", stripClear, METH_NOARGS, clearDoc},
    {"setBrightness", PYCOMPAT_ARGUMENTS_METHOD(stripSetBrightness), PYCOMPAT_METH_ARGUMENTS,
     setBrightnessDoc},
    {"setPixelColor", PYCOMPAT_ARGUMENTS_METHOD(stripSetPixelColor), PYCOMPAT_METH_ARGUMENTS,
     setPixelColorDoc},
    {"show", PYCOMPAT_ARGUMENTS_METHOD(stripShow), PYCOMPAT_METH_ARGUMENTS, showDoc},
    {"Color", PYCOMPAT_ARGUMENTS_METHOD(stripColor), PYCOMPAT_METH_ARGUMENTS, colorDoc},
    {"getPixelColor", PYCOMPAT_ARGUMENTS_METHOD(stripGetPixelColor), PYCOMPAT_METH_ARGUMENTS,
     getPixelColorDoc},
    {"numPixels", stripNumPixels, METH_NOARGS, numPixelsDoc},
    {"getBrightness", stripGetBrightness, METH_NOARGS, getBrightnessDoc},
    {"getPixels", stripGetPixels, METH_NOARGS, getPixelsDoc},
    {"close", stripClose, METH_NOARGS, closeDoc},
    {nullptr, nullptr, 0, nullptr},
};

constexpr size_t typeOnlyMethodCount = 5;

// ---------------------------------------------------------------------------
// The sequence protocol's tables

// sq_item serves iteration, in and reversed(); the mapping's subscript takes
// negative indices and slices, for reading and assigning alike.
PySequenceMethods stripAsSequence = {
    stripLength, /* sq_length */
    nullptr,     /* sq_concat */
    nullptr,     /* sq_repeat */
    stripItem,   /* sq_item */
    nullptr,     /* sq_slice in 2.7; was_sq_slice in 3.x */
    nullptr,     /* sq_ass_item */
    nullptr,     /* sq_ass_slice in 2.7; was_sq_ass_slice in 3.x */
    nullptr,     /* sq_contains */
    nullptr,     /* sq_inplace_concat */
    nullptr,     /* sq_inplace_repeat */
};

PyMappingMethods stripAsMapping = {
    stripLength,          /* mp_length */
    stripSubscript,       /* mp_subscript */
    stripAssignSubscript, /* mp_ass_subscript */
};

}  // namespace

PyMethodDef *const moduleFunctions = &stripMethods[typeOnlyMethodCount];

// ---------------------------------------------------------------------------
// The type object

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
    stripRepr,                        /* tp_repr */
    nullptr,                          /* tp_as_number */
    &stripAsSequence,                 /* tp_as_sequence */
    &stripAsMapping,                  /* tp_as_mapping */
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
    stripIter,                        /* tp_iter */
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
