// Output failures as exceptions: errno-carrying IOError or OSError for the
// system's refusals, ValueError for a pin no register reaches.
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

PyObject *raiseOSError(int errorNumber, const char *message) {
    PyObject *value = Py_BuildValue("(is)", errorNumber, message);
    if (value != nullptr) {
        PyErr_SetObject(PyExc_OSError, value);
        Py_DECREF(value);
    }
    return nullptr;
}

PyObject *raiseMappingFailure(int errorNumber) {
    char message[128];
    std::snprintf(message, sizeof message, "Can't mmap(): %s", std::strerror(errorNumber));
    return raiseOSError(errorNumber, message);
}

// The strip can still light on this board, through the SPI device.
PyObject *raiseUnsupportedBoard(const OutputError &error) {
    char board[64];
    if (error.soc != nullptr) {
        std::snprintf(board, sizeof board, "names the SoC %s", error.soc);
    } else {
        std::snprintf(board, sizeof board, "puts its peripherals at 0x%08X",
                      unsigned(error.peripheralBase));
    }
    char message[256];
    std::snprintf(message, sizeof message,
                  "No GPIO strip on this board: its device tree %s, and GPIO strips need "
                  "a Raspberry Pi 1 to 4. Wire the strip to the SPI pins (GPIO 10 and 11) "
                  "and construct it without pins",
                  board);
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
                         "%s pin %u cannot be driven: GPIO strips use pins 0 to %u", error.pinRole,
                         error.pin, drivablePinCount - 1);
            return nullptr;
        case OutputFailure::unsupportedBoard:
            return raiseUnsupportedBoard(error);
    }
    errno = error.errorNumber;
    return PyErr_SetFromErrnoWithFilename(PyExc_IOError, error.path);
}
