// Argument conversion for the strip's methods: integers and LED indices.
#include "module/arguments.h"

#include <climits>

bool readInteger(PyObject *arg, const char *what, long long *value) {
    PyObject *number = PyNumber_Index(arg);
    if (number == nullptr) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Format(PyExc_TypeError, "%s must be an integer, not %.200s", what,
                         Py_TYPE(arg)->tp_name);
        }
        return false;
    }
    int overflow;
    const long long whole = PyLong_AsLongLongAndOverflow(number, &overflow);
    Py_DECREF(number);
    if (whole == -1 && PyErr_Occurred()) return false;
    *value = overflow > 0 ? LLONG_MAX : overflow < 0 ? LLONG_MIN : whole;
    return true;
}

bool readBoundedInteger(PyObject *arg, const char *what, uint32_t maximum, PyObject *outOfRange,
                        uint32_t *value) {
    long long whole;
    if (!readInteger(arg, what, &whole)) return false;
    if (whole < 0 || whole > maximum) {
        PyErr_Format(outOfRange, "%s must be from 0 to %u", what, maximum);
        return false;
    }
    *value = static_cast<uint32_t>(whole);
    return true;
}

int convertLedIndex(PyObject *arg, void *index) {
    return readInteger(arg, "LED index", static_cast<long long *>(index));
}

int convertPackedColor(PyObject *arg, void *color) {
    return readBoundedInteger(arg, "setPixelColor(): color", UINT32_MAX, PyExc_OverflowError,
                              static_cast<uint32_t *>(color));
}
