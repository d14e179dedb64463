// The Python object behind every Tessivo_GlowRail: the transports' record,
// which output/ reads and changes, and what only the module uses: the colour
// order, the gamma as given, and what the strip has told its caller.
#pragma once

#include <cstdint>

#include "module/frame_on_wire.h"
#include "module/pycompat.h"
#include "output/output.h"

struct StripObject {
    PyObject_HEAD
    StripOutput output;  // the pixels, brightness, pins and descriptor
    // Whether show()'s frame is on the wire, for the calls that must wait.
    FrameGate gate;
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

extern PyTypeObject stripType;

// The strip's methods double as the module's functions, where there is no
// strip behind self. True for a strip; else false with TypeError set, naming
// the method. The type has no subclasses, so its own is a strip's type.
inline bool isStrip(PyObject *self) { return pycompat::selfIsOfType(self, &stripType); }
bool refuseNonStrip(PyObject *self, const char *method);
inline bool requireStrip(PyObject *self, const char *method) {
    return isStrip(self) || refuseNonStrip(self, method);
}
