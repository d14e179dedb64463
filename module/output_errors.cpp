// Output failures as exceptions: errno-carrying IOError or OSError for the
// system's refusals and a pin another strip drives, ValueError for a pin no
// register reaches.
#include "module/output_errors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "module/pycompat.h"

namespace {

// Makers often run their first program without root rights; the hint has to
// reach them even when the exception is swallowed or the traceback scrolls
// away, and it must come in its place among what the program prints.
void tellUserDeviceWontOpen(const char *path) {
    pycompat::flushSysStdout();
    std::printf("Can't open %s (try 'sudo')\n", path);
    std::fflush(stdout);
}

// An errno-carrying exception of `type` with a text of its own and, where
// given, the device as filename (a filename of None would print in 2.7).
PyObject *raiseErrnoError(PyObject *type, int errorNumber, const char *message, const char *path) {
    PyObject *value = path == nullptr ? Py_BuildValue("(is)", errorNumber, message)
                                      : Py_BuildValue("(iss)", errorNumber, message, path);
    if (value != nullptr) {
        PyErr_SetObject(type, value);
        Py_DECREF(value);
    }
    return nullptr;
}

PyObject *raiseOSError(int errorNumber, const char *message) {
    return raiseErrnoError(PyExc_OSError, errorNumber, message, nullptr);
}

PyObject *raiseMappingFailure(int errorNumber) {
    char message[128];
    std::snprintf(message, sizeof message, "Can't mmap(): %s", std::strerror(errorNumber));
    return raiseOSError(errorNumber, message);
}

// The strip can still light on this board, through the SPI device.
PyObject *raiseUnsupportedBoard(const OutputError &error) {
    char message[sizeof error.detail + 160];
    std::snprintf(message, sizeof message,
                  "No GPIO strip on this board: %s. Wire the strip to the SPI pins (GPIO 10 "
                  "and 11) and construct it without pins",
                  error.detail);
    return raiseOSError(error.errorNumber, message);
}

// An IOError (in Python 3 the OSError subclass of the errno) that carries the
// device as filename, with a text of its own.
PyObject *raiseDeviceError(int errorNumber, const char *message, const char *path) {
    return raiseErrnoError(PyExc_IOError, errorNumber, message, path);
}

PyObject *raiseGpioDevicesRefused(const OutputError &error) {
    tellUserDeviceWontOpen(error.path);
    char message[sizeof error.detail + 160];
    std::snprintf(message, sizeof message,
                  "%s: join the gpio group (sudo adduser $USER gpio, then log in again), or "
                  "run as root",
                  error.detail);
    return raiseDeviceError(error.errorNumber, message, error.path);
}

PyObject *raisePinBusy(const OutputError &error) {
    char message[160];
    std::snprintf(message, sizeof message,
                  "%s pin %u is taken: another open GPIO strip drives it; close that strip "
                  "first, or use another pin",
                  error.pinRole, error.pin);
    return raiseOSError(error.errorNumber, message);
}

}  // namespace

PyObject *raiseOutputError(const OutputError &error) {
    switch (error.failure) {
        case OutputFailure::deviceOpen:
            tellUserDeviceWontOpen(error.path);
            break;
        case OutputFailure::deviceRequest:
            break;
        case OutputFailure::registerMap:
            return raiseMappingFailure(error.errorNumber);
        case OutputFailure::undrivablePin:
            PyErr_Format(PyExc_ValueError,
                         "%s pin %u cannot be driven: GPIO strips use pins 0 to %u%s",
                         error.pinRole, error.pin, error.pinCount - 1, error.detail);
            return nullptr;
        case OutputFailure::unsupportedBoard:
            return raiseUnsupportedBoard(error);
        case OutputFailure::gpioDevicesRefused:
            return raiseGpioDevicesRefused(error);
        case OutputFailure::pinBusy:
            return raisePinBusy(error);
    }
    errno = error.errorNumber;
    return PyErr_SetFromErrnoWithFilename(PyExc_IOError, error.path);
}
