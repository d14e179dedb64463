// Pixel access: the methods that read or change the pixel buffer and the
// brightness. None of them sends anything; what they change goes out with
// the next show().
#pragma once

#include "module/pycompat.h"
#include "module/strip_object.h"

// Every LED 0xFF and no colour, as construction and __init__ leave it.
void resetPixels(StripObject *strip);

// The methods, for the type's method table.
PyObject *stripClear(PyObject *self, PyObject *);
PyObject *stripSetBrightness(PyObject *self, PyObject *args);
PyObject *stripSetPixelColor(PyObject *self, PyObject *args);
PyObject *stripColor(PyObject *, PyObject *args);
PyObject *stripGetPixelColor(PyObject *self, PyObject *args);
PyObject *stripNumPixels(PyObject *self, PyObject *);
PyObject *stripGetBrightness(PyObject *self, PyObject *);
PyObject *stripGetPixels(PyObject *self, PyObject *);
