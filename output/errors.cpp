#include "output/errors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Makers often run their first program without root rights; the hint has to
// reach them even when the exception is swallowed or the traceback scrolls
// away, and it must come before anything the program prints afterwards.
void tellUserDeviceWontOpen(const char *path) {
    std::printf("Can't open %s (try 'sudo')\n", path);
    std::fflush(stdout);
}

PyObject *raiseMappingFailure(int errorNumber) {
    char message[128];
    std::snprintf(message, sizeof message, "Can't mmap(): %s", std::strerror(errorNumber));
    PyObject *value = Py_BuildValue("(is)", errorNumber, message);
    if (value != nullptr) {
        PyErr_SetObject(PyExc_OSError, value);
        Py_DECREF(value);
    }
    return nullptr;
}

}  // namespace

PyObject *raiseForFailedCall(FailedCall call, int errorNumber, const char *path) {
    switch (call) {
        case FailedCall::deviceOpen:
            tellUserDeviceWontOpen(path);
            break;
        case FailedCall::deviceRequest:
            break;
        case FailedCall::registerMap:
            return raiseMappingFailure(errorNumber);
    }
    errno = errorNumber;
    return PyErr_SetFromErrnoWithFilename(PyExc_IOError, path);
}
