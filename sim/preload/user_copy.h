// The simulator's copy_from_user and copy_to_user: copies between its own
// memory and an address the program handed to a device call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace glowsim {

// Each copies through the kernel, as a driver does, so that a bad pointer from
// the program is a false return (the call's EFAULT) and not a crash of the
// simulator. A count of 0 always succeeds.
bool copyFromProgram(void *to, uint64_t from, size_t count);
bool copyToProgram(uint64_t to, const void *from, size_t count);

}  // namespace glowsim
