// What the tracers that emulate every access share (ARM and AArch64, where a
// user program has no single step to fall back on): the traced pages, the
// SIGSEGV handler that hands a fault on one of them to the processor's
// decoder and passes every other fault on, and the message that refuses an
// access. Each processor's file (tracer_arm.cpp, tracer_aarch64.cpp) defines
// emulateRegisterAccess.
#pragma once

#include <ucontext.h>

#include <cstddef>
#include <cstdint>

#include "tracer.h"

namespace glowsim {

struct TracedPage {
    uintptr_t base;
    size_t size;
    RegisterBus *bus;
};

// Carries out the load or store that faulted at faultAddress on the page's
// bus in the program's place and resumes the program after it, or refuses it
// (refuseRegisterAccess). Runs in the signal handler.
void emulateRegisterAccess(const TracedPage &page, ucontext_t *uc, uintptr_t faultAddress);

// A load or store the registers cannot take, as far as the decoder read it.
struct RefusedAccess {
    bool decoded;   // false: a form the tracer cannot follow
    unsigned bits;  // 8, 16, 32 (then unaligned), 64 or 128; 0 for an exclusive
    bool load;
};

// Says on standard error which access at which offset the instruction at pc
// made (`instruction` names its encoding: "ARM 0xe5801000", say), and makes
// the return from the handler end the program with the fault it caused.
void refuseRegisterAccess(const RefusedAccess &access, uintptr_t offset, uintptr_t pc,
                          const char *instruction);

}  // namespace glowsim
