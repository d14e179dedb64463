// How a failed system call reaches Python. Every failing call in output/ goes
// through raiseForFailedCall, so the choice of exception type is made here
// and nowhere else.
#pragma once

#include <Python.h>

enum class FailedCall {
    deviceOpen,     // open of a device node: tells the user, then IOError
    deviceRequest,  // ioctl or write on an open device: IOError
    registerMap,    // mmap of the register block: OSError
};

// Sets the exception for `call`, which failed with `errorNumber` on `path`,
// and returns nullptr so that callers can return its result directly.
// errorNumber is passed in rather than read from errno, because the caller
// may have made other calls (closing a descriptor, say) since the failure.
PyObject *raiseForFailedCall(FailedCall call, int errorNumber, const char *path);
