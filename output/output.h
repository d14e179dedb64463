// The output methods of Tessivo_GlowRail, which the module's method table
// names, and the release that deallocation runs.
#pragma once

#include "module/strip.h"

PyObject *stripBegin(StripObject *self, PyObject *unused);
PyObject *stripShow(StripObject *self, PyObject *args);
PyObject *stripClose(StripObject *self, PyObject *unused);

// What close does, for deallocation: never fails, safe in any state.
void releaseOutput(StripObject *self);
