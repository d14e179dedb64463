#include "output/output.h"

PyObject *stripBegin(StripObject *, PyObject *) {
    PyErr_SetString(PyExc_NotImplementedError, "begin: no output yet");
    return nullptr;
}

PyObject *stripShow(StripObject *, PyObject *) { Py_RETURN_NONE; }

PyObject *stripClose(StripObject *self, PyObject *) {
    releaseOutput(self);
    Py_RETURN_NONE;
}

void releaseOutput(StripObject *) {}
