// The register tracer: makes the emulated GPIO page fault on every access, and
// hands each access, in program order, to the emulated register block. The
// way an access is caught and completed depends on the processor, so each
// architecture has its own implementation file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace glowsim {

class RegisterBus {
  public:
    virtual uint32_t read(uint32_t word) = 0;
    virtual void write(uint32_t word, uint32_t value) = 0;

  protected:
    ~RegisterBus() = default;
};

// `page` is pageSize bytes from mmap. Returns false, with errno set, when the
// page or the signal handlers cannot be set up.
bool traceRegisterPage(void *page, size_t pageSize, RegisterBus *bus);

// How many accesses the tracer has completed by letting the program's own
// instruction run, one single step, rather than by emulating it: those are
// forms the decoder does not take, and each costs a second signal.
unsigned long long steppedRegisterAccesses();

}  // namespace glowsim
