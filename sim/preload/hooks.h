// What the wrappers test before they take the board's lock, so that the
// program's own calls pass through at the cost of a load or two.
#pragma once

#include <atomic>

namespace glowsim {

extern std::atomic<bool> openFaultsArmed;    // an open or fopen fault exists
extern std::atomic<bool> mallocFaultsArmed;  // a malloc fault exists

bool isEmulatedDescriptor(int fd);

}  // namespace glowsim
