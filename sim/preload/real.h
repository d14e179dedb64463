// Plumbing shared by every wrapper of the preload library: the next
// definition of a wrapped function, the errno guard, and the marker that tells
// the wrappers a call comes from the simulator itself.
#pragma once

#include <unistd.h>

#include <cerrno>

// glibc 2.34 brought close_range and closefrom. The headers of the armhf
// build's Debian 11 lack them, though a board's newer C library has them.
#if !__GLIBC_PREREQ(2, 34)
extern "C" int close_range(unsigned int first, unsigned int last, int flags) __THROW;
extern "C" void closefrom(int lowest) __THROW;
#endif
#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace glowsim {

// dlsym(RTLD_NEXT) of `name`; aborts with a message when there is none, since a
// wrapper that cannot reach the real function can only do harm.
void *lookupNext(const char *name);
// The same, or nullptr: for what an older C library lacks, which a program
// can then reach only through dlsym.
void *lookupNextIfAny(const char *name);

// Writes straight to standard error through the system call, usable anywhere,
// signal handlers included.
void writeToStderr(const char *text);

class ErrnoGuard {
  public:
    ErrnoGuard() : saved_(errno) {}
    ~ErrnoGuard() { errno = saved_; }
    ErrnoGuard(const ErrnoGuard &) = delete;
    ErrnoGuard &operator=(const ErrnoGuard &) = delete;

  private:
    int saved_;
};

// Set while the simulator does its own work, so that the allocations and
// files it needs never count as the program's and never meet a fault.
extern __thread int simulatorDepth __attribute__((tls_model("initial-exec")));

class InSimulator {
  public:
    InSimulator() { ++simulatorDepth; }
    ~InSimulator() { --simulatorDepth; }
    InSimulator(const InSimulator &) = delete;
    InSimulator &operator=(const InSimulator &) = delete;
};

inline bool insideSimulator() { return simulatorDepth != 0; }

}  // namespace glowsim

// The real `name`, looked up once on first use.
#define GLOWSIM_REAL(name)                                                                \
    ([]() {                                                                               \
        static auto fn = reinterpret_cast<decltype(&::name)>(glowsim::lookupNext(#name)); \
        return fn;                                                                        \
    }())

// The real `name`, or nullptr where the C library has none.
#define GLOWSIM_REAL_IF_ANY(name)                                                              \
    ([]() {                                                                                    \
        static auto fn = reinterpret_cast<decltype(&::name)>(glowsim::lookupNextIfAny(#name)); \
        return fn;                                                                             \
    }())
