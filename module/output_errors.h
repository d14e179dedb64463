// How a failure of the transports reaches Python: every OutputError that
// begin() and show() get back becomes its exception in one place, so that the
// same failure always reads the same.
#pragma once

#include "module/pycompat.h"
#include "output/output.h"

// Sets the exception for error (and prints the hint for a device that will
// not open); returns nullptr, for the method to return.
PyObject *raiseOutputError(const OutputError &error);
