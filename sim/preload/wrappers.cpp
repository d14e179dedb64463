// The functions the preload library puts in front of the system library's.
// Each one hands a call for an emulated path or descriptor to the board and
// passes every other call through untouched, errno included.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "board.h"
#include "hooks.h"
#include "real.h"
#include "tracer.h"

extern "C" void *__libc_malloc(size_t size);

namespace glowsim {

__thread int simulatorDepth __attribute__((tls_model("initial-exec"))) = 0;

void writeToStderr(const char *text) {
    size_t left = strlen(text);
    while (left > 0) {
        long n = syscall(SYS_write, 2, text, left);
        if (n <= 0) return;
        text += n;
        left -= size_t(n);
    }
}

void *lookupNextIfAny(const char *name) { return dlsym(RTLD_NEXT, name); }

void *lookupNext(const char *name) {
    void *fn = dlsym(RTLD_NEXT, name);
    if (fn == nullptr) {
        writeToStderr("glowsim: cannot find the system's ");
        writeToStderr(name);
        writeToStderr("(); the simulator cannot run here\n");
        abort();
    }
    return fn;
}

namespace {

mode_t modeArgument(int flags, va_list ap) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(ap, int)) : 0;
}

bool wantsBoard(const char *path) {
    return emulatedPath(path) != Emulated::none || openFaultsArmed.load(std::memory_order_relaxed);
}

// Only absolute paths name the emulated files; a path relative to a directory
// descriptor is always the program's own.
bool wantsBoardAt(const char *path) { return path && path[0] == '/' && wantsBoard(path); }

void flushPendingFrame() { Board::get().flushFrame(); }

// The scenario's faults must be armed before the program's first malloc, so
// the board is set up as soon as the library is loaded, not on first use.
__attribute__((constructor(101))) void setUpBoard() {
    Board::get();
    pthread_atfork([] { Board::get().beforeFork(); }, [] { Board::get().afterForkInParent(); },
                   [] { Board::get().afterForkInChild(); });
}

// A call that closes or copies descriptors the board keeps, made in the
// board's own process rather than a vfork child of it.
bool boardsDescriptor(int fd) { return isEmulatedDescriptor(fd) && !Board::get().inOtherProcess(); }

}  // namespace

}  // namespace glowsim

using glowsim::Board;
using glowsim::isEmulatedDescriptor;
using glowsim::isSimulatorDescriptor;

// ------------------------------------------------------------------ opening

extern "C" {

__attribute__((visibility("default"))) int open(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = glowsim::modeArgument(flags, ap);
    va_end(ap);
    if (!glowsim::wantsBoard(path)) return GLOWSIM_REAL(open)(path, flags, mode);
    return Board::get().open("open", path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = glowsim::modeArgument(flags, ap);
    va_end(ap);
    if (!glowsim::wantsBoard(path)) return GLOWSIM_REAL(open64)(path, flags, mode);
    return Board::get().open("open", path, flags, mode);
}

int __open_2(const char *path, int flags);
int __open64_2(const char *path, int flags);
int __openat_2(int dirfd, const char *path, int flags);
int __openat64_2(int dirfd, const char *path, int flags);

__attribute__((visibility("default"))) int __open_2(const char *path, int flags) {
    if (!glowsim::wantsBoard(path)) return GLOWSIM_REAL(__open_2)(path, flags);
    return Board::get().open("open", path, flags, 0);
}

__attribute__((visibility("default"))) int __open64_2(const char *path, int flags) {
    if (!glowsim::wantsBoard(path)) return GLOWSIM_REAL(__open64_2)(path, flags);
    return Board::get().open("open", path, flags, 0);
}

__attribute__((visibility("default"))) int openat(int dirfd, const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = glowsim::modeArgument(flags, ap);
    va_end(ap);
    if (!glowsim::wantsBoardAt(path)) return GLOWSIM_REAL(openat)(dirfd, path, flags, mode);
    return Board::get().open("openat", path, flags, mode);
}

__attribute__((visibility("default"))) int openat64(int dirfd, const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = glowsim::modeArgument(flags, ap);
    va_end(ap);
    if (!glowsim::wantsBoardAt(path)) return GLOWSIM_REAL(openat64)(dirfd, path, flags, mode);
    return Board::get().open("openat", path, flags, mode);
}

__attribute__((visibility("default"))) int __openat_2(int dirfd, const char *path, int flags) {
    if (!glowsim::wantsBoardAt(path)) return GLOWSIM_REAL(__openat_2)(dirfd, path, flags);
    return Board::get().open("openat", path, flags, 0);
}

__attribute__((visibility("default"))) int __openat64_2(int dirfd, const char *path, int flags) {
    if (!glowsim::wantsBoardAt(path)) return GLOWSIM_REAL(__openat64_2)(dirfd, path, flags);
    return Board::get().open("openat", path, flags, 0);
}

__attribute__((visibility("default"))) FILE *fopen(const char *path, const char *mode) {
    if (!glowsim::wantsBoard(path)) return GLOWSIM_REAL(fopen)(path, mode);
    return Board::get().fopen(path, mode);
}

__attribute__((visibility("default"))) FILE *fopen64(const char *path, const char *mode) {
    if (!glowsim::wantsBoard(path)) return GLOWSIM_REAL(fopen64)(path, mode);
    return Board::get().fopen(path, mode);
}

// ------------------------------------------------------ emulated descriptors

__attribute__((visibility("default"))) int close(int fd) {
    if (!glowsim::boardsDescriptor(fd)) return GLOWSIM_REAL(close)(fd);
    return Board::get().close(fd);
}

// Python 3's os.closerange and subprocess close through these. A raw
// syscall(SYS_close_range, ...) passes no wrapper, and leaves the table stale.
__attribute__((visibility("default"))) int close_range(unsigned int first, unsigned int last,
                                                       int flags) __THROW {
    if (!glowsim::anyEmulatedDescriptorIn(first, last) || Board::get().inOtherProcess()) {
        auto next = GLOWSIM_REAL_IF_ANY(close_range);
        if (next == nullptr) {
            errno = ENOSYS;
            return -1;
        }
        return next(first, last, flags);
    }
    return Board::get().closeRange(first, last, flags);
}

__attribute__((visibility("default"))) void closefrom(int lowest) __THROW {
    unsigned from = lowest < 0 ? 0 : unsigned(lowest);
    if (!glowsim::anyEmulatedDescriptorIn(from, ~0u) || Board::get().inOtherProcess()) {
        GLOWSIM_REAL(closefrom)(lowest);
        return;
    }
    Board::get().closeFrom(lowest);
}

// A copy of an emulated descriptor is the same device; a copy onto one
// replaces it. Either way the table must follow. The simulator's own
// descriptors cannot be copied, as the program never opened them, and one
// that a copy lands on moves out of the way first.
__attribute__((visibility("default"))) int dup(int fd) __THROW {
    if (isSimulatorDescriptor(fd) && !Board::get().inOtherProcess()) {
        errno = EBADF;
        return -1;
    }
    int result = GLOWSIM_REAL(dup)(fd);
    if (result >= 0 && glowsim::boardsDescriptor(fd)) Board::get().duplicated(fd, result);
    return result;
}

extern "C++" {
namespace glowsim {
namespace {

// dup2 or dup3 of fd onto to, with the table following.
template <typename Copy>
int copyOnto(int fd, int to, Copy copy) {
    bool ours = boardsDescriptor(fd) || boardsDescriptor(to);
    if (!ours) return copy();
    if (isSimulatorDescriptor(fd)) {
        errno = EBADF;
        return -1;
    }
    if (fd != to) Board::get().clearWayFor(to);
    int result = copy();
    if (result >= 0) Board::get().duplicated(fd, result);
    return result;
}

}  // namespace
}  // namespace glowsim
}  // extern "C++"

__attribute__((visibility("default"))) int dup2(int fd, int to) __THROW {
    return glowsim::copyOnto(fd, to, [&] { return GLOWSIM_REAL(dup2)(fd, to); });
}

__attribute__((visibility("default"))) int dup3(int fd, int to, int flags) __THROW {
    return glowsim::copyOnto(fd, to, [&] { return GLOWSIM_REAL(dup3)(fd, to, flags); });
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) __THROW {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (!isEmulatedDescriptor(fd)) return GLOWSIM_REAL(ioctl)(fd, request, arg);
    return Board::get().ioctl(fd, request, arg);
}

__attribute__((visibility("default"))) ssize_t write(int fd, const void *buf, size_t count) {
    if (!isEmulatedDescriptor(fd)) return GLOWSIM_REAL(write)(fd, buf, count);
    return Board::get().write(fd, buf, count);
}

__attribute__((visibility("default"))) ssize_t read(int fd, void *buf, size_t count) {
    if (!isEmulatedDescriptor(fd)) return GLOWSIM_REAL(read)(fd, buf, count);
    return Board::get().read(fd, buf, count);
}

__attribute__((visibility("default"))) void *mmap(void *addr, size_t length, int prot, int flags,
                                                  int fd, off_t offset) __THROW {
    if (!isEmulatedDescriptor(fd)) return GLOWSIM_REAL(mmap)(addr, length, prot, flags, fd, offset);
    // The C library hands a 32-bit off_t to the kernel as unsigned, so that
    // a 32-bit program reaches physical addresses above 2 GiB (the Pi 4's
    // peripherals) with it.
    using UnsignedOffset = std::make_unsigned_t<off_t>;
    return Board::get().mmap(addr, length, prot, flags, fd, uint64_t(UnsignedOffset(offset)));
}

__attribute__((visibility("default"))) void *mmap64(void *addr, size_t length, int prot, int flags,
                                                    int fd, off64_t offset) __THROW {
    if (!isEmulatedDescriptor(fd)) {
        return GLOWSIM_REAL(mmap64)(addr, length, prot, flags, fd, offset);
    }
    return Board::get().mmap(addr, length, prot, flags, fd, uint64_t(offset));
}

namespace {

// The program's own allocations (not the simulator's), which the bench reads
// per frame; any of its threads may allocate.
std::atomic<unsigned long long> programMallocs{0};

void countProgramMalloc() { programMallocs.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

extern "C++" {
namespace glowsim {

using MallocFunction = void *(*)(size_t);
namespace {
std::atomic<MallocFunction> nextMallocFunction{nullptr};
__thread bool lookingUpMalloc __attribute__((tls_model("initial-exec")));

}  // namespace

// The allocator the program has without the simulator: libc's, or a
// sanitizer runtime preloaded after this library. Every block must come from
// it, since its free() takes no other; only what the lookup itself may need
// comes from libc directly.
void *nextMalloc(size_t size) {
    MallocFunction next = nextMallocFunction.load(std::memory_order_acquire);
    if (next == nullptr) {
        if (lookingUpMalloc) return __libc_malloc(size);
        lookingUpMalloc = true;
        next = reinterpret_cast<MallocFunction>(dlsym(RTLD_NEXT, "malloc"));
        lookingUpMalloc = false;
        if (next == nullptr) next = __libc_malloc;
        nextMallocFunction.store(next, std::memory_order_release);
    }
    return next(size);
}

}  // namespace glowsim
}  // extern "C++"

// Reached for every allocation of the process, so the common case is a load.
__attribute__((visibility("default"))) void *malloc(size_t size) __THROW {
    if (glowsim::insideSimulator()) return glowsim::nextMalloc(size);
    countProgramMalloc();
    if (!glowsim::mallocFaultsArmed.load(std::memory_order_relaxed)) {
        return glowsim::nextMalloc(size);
    }
    if (Board::get().failMalloc(size)) {
        errno = ENOMEM;
        return nullptr;
    }
    return glowsim::nextMalloc(size);
}

// ------------------------------------------- waits end the pending strip frame

__attribute__((visibility("default"))) unsigned int sleep(unsigned int seconds) {
    glowsim::flushPendingFrame();
    return GLOWSIM_REAL(sleep)(seconds);
}

__attribute__((visibility("default"))) int usleep(useconds_t usec) {
    glowsim::flushPendingFrame();
    return GLOWSIM_REAL(usleep)(usec);
}

__attribute__((visibility("default"))) int nanosleep(const struct timespec *req,
                                                     struct timespec *rem) {
    glowsim::flushPendingFrame();
    return GLOWSIM_REAL(nanosleep)(req, rem);
}

__attribute__((visibility("default"))) int clock_nanosleep(clockid_t clock, int flags,
                                                           const struct timespec *req,
                                                           struct timespec *rem) {
    glowsim::flushPendingFrame();
    return GLOWSIM_REAL(clock_nanosleep)(clock, flags, req, rem);
}

__attribute__((visibility("default"))) int select(int nfds, fd_set *r, fd_set *w, fd_set *e,
                                                  struct timeval *timeout) {
    glowsim::flushPendingFrame();
    return GLOWSIM_REAL(select)(nfds, r, w, e, timeout);
}

__attribute__((visibility("default"))) int pselect(int nfds, fd_set *r, fd_set *w, fd_set *e,
                                                   const struct timespec *timeout,
                                                   const sigset_t *mask) {
    glowsim::flushPendingFrame();
    return GLOWSIM_REAL(pselect)(nfds, r, w, e, timeout, mask);
}

__attribute__((visibility("default"))) int poll(struct pollfd *fds, nfds_t n, int timeout) {
    glowsim::flushPendingFrame();
    return GLOWSIM_REAL(poll)(fds, n, timeout);
}

__attribute__((visibility("default"))) int ppoll(struct pollfd *fds, nfds_t n,
                                                 const struct timespec *timeout,
                                                 const sigset_t *mask) {
    glowsim::flushPendingFrame();
    return GLOWSIM_REAL(ppoll)(fds, n, timeout, mask);
}

// A 32-bit C library since glibc 2.34 also has the calls above that take a
// time with a 64-bit time_t: a program built with _TIME_BITS=64, as all of
// Debian 13's armhf userland is (its python3.13 included), calls these names
// instead of the plain ones. The older headers the simulator is built with
// do not declare them, so they are declared here; the times are only handed
// on, so their types stay opaque. A C library without them never calls them.
#if __TIMESIZE == 32

struct Timespec64;  // glibc's struct __timespec64
struct Timeval64;   // glibc's struct __timeval64

int __clock_nanosleep_time64(clockid_t clock, int flags, const Timespec64 *req, Timespec64 *rem);
int __nanosleep64(const Timespec64 *req, Timespec64 *rem);
int __select64(int nfds, fd_set *r, fd_set *w, fd_set *e, Timeval64 *timeout);
int __pselect64(int nfds, fd_set *r, fd_set *w, fd_set *e, const Timespec64 *timeout,
                const sigset_t *mask);
int __ppoll64(struct pollfd *fds, nfds_t n, const Timespec64 *timeout, const sigset_t *mask);
int __ioctl_time64(int fd, unsigned long request, ...);

__attribute__((visibility("default"))) int __clock_nanosleep_time64(clockid_t clock, int flags,
                                                                    const Timespec64 *req,
                                                                    Timespec64 *rem) {
    glowsim::flushPendingFrame();
    return GLOWSIM_REAL(__clock_nanosleep_time64)(clock, flags, req, rem);
}

__attribute__((visibility("default"))) int __nanosleep64(const Timespec64 *req, Timespec64 *rem) {
    glowsim::flushPendingFrame();
    return GLOWSIM_REAL(__nanosleep64)(req, rem);
}

__attribute__((visibility("default"))) int __select64(int nfds, fd_set *r, fd_set *w, fd_set *e,
                                                      Timeval64 *timeout) {
    glowsim::flushPendingFrame();
    return GLOWSIM_REAL(__select64)(nfds, r, w, e, timeout);
}

__attribute__((visibility("default"))) int __pselect64(int nfds, fd_set *r, fd_set *w, fd_set *e,
                                                       const Timespec64 *timeout,
                                                       const sigset_t *mask) {
    glowsim::flushPendingFrame();
    return GLOWSIM_REAL(__pselect64)(nfds, r, w, e, timeout, mask);
}

__attribute__((visibility("default"))) int __ppoll64(struct pollfd *fds, nfds_t n,
                                                     const Timespec64 *timeout,
                                                     const sigset_t *mask) {
    glowsim::flushPendingFrame();
    return GLOWSIM_REAL(__ppoll64)(fds, n, timeout, mask);
}

// The same requests as ioctl's: spidev's carry no time.
__attribute__((visibility("default"))) int __ioctl_time64(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (!isEmulatedDescriptor(fd)) return GLOWSIM_REAL(__ioctl_time64)(fd, request, arg);
    return Board::get().ioctl(fd, request, arg);
}

#endif

// ----------------------------------------------------------------- the end

__attribute__((visibility("default"))) void exit(int status) __THROW {
    Board::get().recordExit(status);
    GLOWSIM_REAL(exit)(status);
    __builtin_unreachable();
}

__attribute__((visibility("default"))) void _exit(int status) {
    Board::get().recordExit(status);
    GLOWSIM_REAL(_exit)(status);
    __builtin_unreachable();
}

typedef int (*MainFunction)(int, char **, char **);
static MainFunction programMain;

// A program that returns from main leaves through an exit() inside the system
// library, which no wrapper sees; so main itself is wrapped.
static int mainThenRecordExit(int argc, char **argv, char **envp) {
    int status = programMain(argc, argv, envp);
    Board::get().recordExit(status);
    return status;
}

int __libc_start_main(MainFunction main, int argc, char **argv, void (*init)(void),
                      void (*fini)(void), void (*rtldFini)(void), void *stackEnd);

__attribute__((visibility("default"))) int __libc_start_main(MainFunction main, int argc,
                                                             char **argv, void (*init)(void),
                                                             void (*fini)(void),
                                                             void (*rtldFini)(void),
                                                             void *stackEnd) {
    programMain = main;
    return GLOWSIM_REAL(__libc_start_main)(mainThenRecordExit, argc, argv, init, fini, rtldFini,
                                           stackEnd);
}

// ------------------------------------------------------------- control API

__attribute__((visibility("default"))) int glowsim_fault(const char *faultText) {
    return Board::get().addFaults(faultText) ? 0 : -1;
}

__attribute__((visibility("default"))) void glowsim_clear_faults(void) {
    Board::get().clearFaults();
}

__attribute__((visibility("default"))) void glowsim_flush(void) { Board::get().flushFrame(); }

__attribute__((visibility("default"))) int glowsim_active(void) { return 1; }

// The calls a `hold` fault holds: how many wait now; a wait until `count` do
// (from another thread of the program's: ctypes lets go of Python's lock
// meanwhile); and the release of all of them.
__attribute__((visibility("default"))) unsigned glowsim_held(void) {
    return Board::get().heldCalls();
}

__attribute__((visibility("default"))) void glowsim_wait_held(unsigned count) {
    Board::get().waitForHeldCalls(count);
}

__attribute__((visibility("default"))) void glowsim_release(void) {
    Board::get().releaseHeldCalls();
}

// A running total since the program started: "malloc" counts the program's
// calls of malloc, "register_steps" the register accesses the tracer could
// not emulate and single-stepped instead. Any other name reads 0.
__attribute__((visibility("default"))) unsigned long long glowsim_counter(const char *name) {
    if (name != nullptr && strcmp(name, "malloc") == 0) {
        return programMallocs.load(std::memory_order_relaxed);
    }
    if (name != nullptr && strcmp(name, "register_steps") == 0) {
        return glowsim::steppedRegisterAccesses();
    }
    return 0;
}

}  // extern "C"
