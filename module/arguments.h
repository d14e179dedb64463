// Argument conversion: the integers and LED indices the strip's methods
// take, read one way wherever they come in, with messages that name what was
// wrong. Each reader returns true, or false with the exception set and
// nothing written.
#pragma once

#include <cstdint>

#include "module/pycompat.h"

// An integer read whole, where the "I" format would keep its low 32 bits:
// whatever has __index__, never a float or another number that merely
// converts to int. Beyond 64 bits it is clamped, which lies outside every
// range checked here. `what` opens the message: "<what> must be an integer".
bool readInteger(PyObject *arg, const char *what, long long *value);

// An integer from 0 to maximum, or outOfRange raised naming the range.
bool readBoundedInteger(PyObject *arg, const char *what, uint32_t maximum, PyObject *outOfRange,
                        uint32_t *value);

// Converters for PyArg_ParseTuple's "O&". An LED index (long long) is any
// integer: one outside the strip names no LED, which the pixel methods
// ignore, however far outside. A packed colour (uint32_t) is 0 to 2**32 - 1.
int convertLedIndex(PyObject *arg, void *index);
int convertPackedColor(PyObject *arg, void *color);
