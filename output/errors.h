// How output/ reports a failure: every failing path fills the caller's
// OutputError through these, and returns their false.
#pragma once

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "output/output.h"

inline bool failedCall(OutputError *error, OutputFailure failure, int errorNumber,
                       const char *path) {
    *error = OutputError{failure, errorNumber, path, nullptr, 0, 0, {}};
    return false;
}

// pinCount and where (a sentence's end, "" for every board) say which pins
// the board drives.
inline bool undrivablePin(OutputError *error, const char *role, unsigned pin, unsigned pinCount,
                          const char *where) {
    *error = OutputError{OutputFailure::undrivablePin, 0, nullptr, role, pin, pinCount, {}};
    std::snprintf(error->detail, sizeof error->detail, "%s", where);
    return false;
}

inline bool busyPin(OutputError *error, const char *role, unsigned pin) {
    *error = OutputError{OutputFailure::pinBusy, EBUSY, nullptr, role, pin, 0, {}};
    return false;
}

// The failure with its detail written as printf would write it.
[[gnu::format(printf, 5, 6)]] inline bool describedFailure(OutputError *error,
                                                           OutputFailure failure, int errorNumber,
                                                           const char *path, const char *format,
                                                           ...) {
    *error = OutputError{failure, errorNumber, path, nullptr, 0, 0, {}};
    va_list args;
    va_start(args, format);
    std::vsnprintf(error->detail, sizeof error->detail, format, args);
    va_end(args);
    return false;
}
