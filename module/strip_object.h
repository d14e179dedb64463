// The Python object behind every Tessivo_GlowRail: the transports' record,
// which output/ reads and changes, and what only the module uses: the colour
// order, the gamma as given, and what the strip has told its caller.
#pragma once

#include <cstdint>

#include "module/pycompat.h"
#include "output/output.h"

struct StripObject {
    PyObject_HEAD
    StripOutput output;  // the pixels, brightness, pins and descriptor
    uint8_t redOffset;
    uint8_t greenOffset;
    uint8_t blueOffset;
    double gamma;  // as the constructor took it; 0 for none (output.gammaTable nullptr)
    // Whether a begin() ever succeeded, and whether show() has warned that it
    // sends nothing before one: it does so once per strip.
    bool hasBegun;
    bool warnedOfShowBeforeBegin;
};

inline StripObject *asStrip(PyObject *self) { return reinterpret_cast<StripObject *>(self); }

// The strip's methods double as the module's functions, where there is no
// strip behind self. True for a strip; else false with TypeError set, naming
// the method.
bool requireStrip(PyObject *self, const char *method);
