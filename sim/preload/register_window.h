// A device's registers as a program maps them: a window the register tracer
// watches, so that every access reaches the emulated registers, and the
// record's line for each access.
#pragma once

#include <cstddef>
#include <cstdint>

#include "record_writer.h"
#include "tracer.h"

namespace glowsim {

// `size` bytes at `addr` (with MAP_FIXED in `flags`) or where the system
// chooses, kept inaccessible so that each access goes to `bus`; plain memory,
// which nothing follows, when `untraced`. MAP_FAILED with errno set when the
// window or the tracer cannot be set up.
void *mapRegisterWindow(void *addr, int flags, size_t size, bool untraced, RegisterBus *bus);

// One access: `op` 'r' or 'w', the word's index in the window, the value
// read or written, and the access's place in the block's sequence.
void recordRegisterAccess(RecordWriter &record, char op, uint32_t word, uint32_t value,
                          uint64_t seq);

}  // namespace glowsim
