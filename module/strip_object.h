// The Python object behind every Tessivo_GlowRail: the transports' record,
// which output/ reads and changes, and the colour order, which only the
// module's pixel methods use.
#pragma once

#include <Python.h>

#include <cstdint>

#include "output/output.h"

struct StripObject {
    PyObject_HEAD
    StripOutput output;  // the pixels, brightness, pins and descriptor
    uint8_t redOffset;
    uint8_t greenOffset;
    uint8_t blueOffset;
};
