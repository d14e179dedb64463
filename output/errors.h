// How output/ reports a failure: every failing path fills the caller's
// OutputError through these, and returns their false.
#pragma once

#include "output/output.h"

inline bool failedCall(OutputError *error, OutputFailure failure, int errorNumber,
                       const char *path) {
    *error = OutputError{failure, errorNumber, path, nullptr, 0};
    return false;
}

inline bool undrivablePin(OutputError *error, const char *role, unsigned pin) {
    *error = OutputError{OutputFailure::undrivablePin, 0, nullptr, role, pin};
    return false;
}
