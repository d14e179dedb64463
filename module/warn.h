// The module's warnings: a call that does what it was asked, but maybe not
// what its caller meant, says so as a RuntimeWarning.
#pragma once

#include <cstdarg>

#include "module/pycompat.h"

// A RuntimeWarning pointing at the caller's line, formatted as
// PyUnicode_FromFormat formats. False when the warnings filter turned it into
// an exception, which is then set.
inline bool warnCaller(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    PyObject *message = PyUnicode_FromFormatV(format, arguments);
    va_end(arguments);
    if (message == nullptr) return false;
    PyObject *text = PyUnicode_AsUTF8String(message);
    Py_DECREF(message);
    if (text == nullptr) return false;
    const int result = PyErr_WarnEx(PyExc_RuntimeWarning, PyBytes_AsString(text), 1);
    Py_DECREF(text);
    return result == 0;
}
