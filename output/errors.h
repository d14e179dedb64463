// How output/ reports a failure: every failing path fills the caller's
// OutputError through these, and returns their false.
#pragma once

#include <cerrno>

#include "output/output.h"

inline bool failedCall(OutputError *error, OutputFailure failure, int errorNumber,
                       const char *path) {
    *error = OutputError{failure, errorNumber, path, nullptr, 0, nullptr, 0};
    return false;
}

inline bool undrivablePin(OutputError *error, const char *role, unsigned pin) {
    *error = OutputError{OutputFailure::undrivablePin, 0, nullptr, role, pin, nullptr, 0};
    return false;
}

// soc names the SoC that refused the board, or is nullptr when its peripheral
// base did.
inline bool unsupportedBoard(OutputError *error, const char *soc, uint32_t peripheralBase) {
    *error = OutputError{
        OutputFailure::unsupportedBoard, ENODEV, nullptr, nullptr, 0, soc, peripheralBase};
    return false;
}
