// Pixel access: the methods that read or change the pixel buffer and the
// brightness, and the sequence protocol over the strip's LEDs. None of them
// sends anything; what they change goes out with the next show().
#pragma once

#include "module/pycompat.h"
#include "module/strip_object.h"

// Every LED 0xFF and no colour, as construction and __init__ leave it.
void resetPixels(StripObject *strip);

// The methods, for the type's method table.
PyObject *stripClear(PyObject *self, PyObject *);
PyObject *stripFill(PyObject *self, PyObject *color);
PyObject *stripSetBrightness(PyObject *self, pycompat::Arguments args);
PyObject *stripSetPixelColor(PyObject *self, pycompat::Arguments args);
PyObject *stripColor(PyObject *, pycompat::Arguments args);
PyObject *stripGetPixelColor(PyObject *self, pycompat::Arguments args);
PyObject *stripNumPixels(PyObject *self, PyObject *);
PyObject *stripGetBrightness(PyObject *self, PyObject *);
PyObject *stripGetPixels(PyObject *self, PyObject *);

// The sequence protocol's slots: len(strip), strip[i] and strip[a:b:c] read
// and assigned, iteration.
Py_ssize_t stripLength(PyObject *self);
PyObject *stripItem(PyObject *self, Py_ssize_t index);
PyObject *stripSubscript(PyObject *self, PyObject *key);
int stripAssignSubscript(PyObject *self, PyObject *key, PyObject *value);
PyObject *stripIter(PyObject *self);
