// What the wrappers test before they take the board's lock, so that the
// program's own calls pass through at the cost of a load or two.
#pragma once

#include <atomic>
#include <cstddef>

namespace glowsim {

extern std::atomic<bool> openFaultsArmed;    // an open or fopen fault exists
extern std::atomic<bool> mallocFaultsArmed;  // a malloc fault exists

// Both count the simulator's own descriptors in.
bool isEmulatedDescriptor(int fd);
bool anyEmulatedDescriptorIn(unsigned first, unsigned last);

// The malloc the program would have without the simulator; the simulator's
// own allocations that outlive a call come from it, never through malloc().
void *nextMalloc(size_t size);

}  // namespace glowsim
