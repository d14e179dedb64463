// The traced pages and the SIGSEGV handler of the emulating tracers. The
// GPIO page is kept PROT_NONE, so every load or store the program makes to it
// faults; the handler hands the fault to the processor's decoder, which
// performs the access on the emulated register block in its place and resumes
// after it. This works the same on a board and under qemu-user's signal
// emulation, and because each access is completed inside its own fault, the
// block sees every access, one at a time, in program order.
#include "tracer_emulation.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "real.h"

namespace glowsim {
namespace {

// A program may map the block more than once; each mapping is its own page.
constexpr int maxPages = 8;
TracedPage pages[maxPages];
volatile sig_atomic_t pageCount = 0;
struct sigaction previousAction;

const TracedPage *pageOf(uintptr_t address) {
    for (int i = 0; i < pageCount; ++i) {
        if (address >= pages[i].base && address - pages[i].base < pages[i].size) return &pages[i];
    }
    return nullptr;
}

// Straight through the system call: the preload's own write() wrapper is no
// place for the tracer to pass through.
void writeMessage(const char *text, int length) {
    if (length > 0) syscall(SYS_write, STDERR_FILENO, text, static_cast<size_t>(length));
}

// Returning from the handler with the default action in place re-runs the
// faulting instruction, which then ends the process as the usual SIGSEGV
// (with a core dump where enabled), under qemu-user as on a board.
void crashOnReturn() { signal(SIGSEGV, SIG_DFL); }

// A fault elsewhere is a real bug of the program: pass it to whoever handled
// SIGSEGV before us, or let it kill the process as it would have without us.
void passOnForeignFault(int signo, siginfo_t *info, void *context) {
    if (previousAction.sa_flags & SA_SIGINFO) {
        previousAction.sa_sigaction(signo, info, context);
        return;
    }
    if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN) {
        previousAction.sa_handler(signo);
        return;
    }
    char text[160];
    int n = std::snprintf(text, sizeof text,
                          "glowsim: segmentation fault at address %p, outside the emulated GPIO "
                          "registers: a real crash of the program\n",
                          info->si_addr);
    writeMessage(text, n);
    crashOnReturn();
}

void onSegmentationFault(int signo, siginfo_t *info, void *context) {
    ErrnoGuard keepErrno;
    uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    const TracedPage *page = info->si_code > 0 ? pageOf(address) : nullptr;
    if (page)
        emulateRegisterAccess(*page, static_cast<ucontext_t *>(context), address);
    else
        passOnForeignFault(signo, info, context);
}

}  // namespace

// The handler runs with the program stopped anywhere, so it formats into a
// local buffer and writes once.
void refuseRegisterAccess(const RefusedAccess &access, uintptr_t offset, uintptr_t pc,
                          const char *instruction) {
    const char *what = !access.decoded      ? "an access the register tracer cannot follow"
                       : access.bits == 0   ? "an exclusive"
                       : access.bits == 8   ? "an 8-bit"
                       : access.bits == 16  ? "a 16-bit"
                       : access.bits == 64  ? "a 64-bit"
                       : access.bits == 128 ? "a 128-bit"
                                            : "an unaligned 32-bit";
    const char *direction = !access.decoded ? "" : access.load ? " read" : " write";
    char text[300];
    int n = std::snprintf(text, sizeof text,
                          "glowsim: %s%s at GPIO block offset 0x%lx by the instruction at 0x%lx "
                          "(%s); the registers take only aligned 32-bit accesses\n",
                          what, direction, static_cast<unsigned long>(offset),
                          static_cast<unsigned long>(pc), instruction);
    writeMessage(text, n);
    crashOnReturn();
}

// Every access is emulated; there is no single step to fall back on.
unsigned long long steppedRegisterAccesses() { return 0; }

bool traceRegisterPage(void *page, size_t pageSize, RegisterBus *bus) {
    if (pageCount == maxPages) {
        errno = ENOMEM;
        return false;
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = onSegmentationFault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);

    struct sigaction previous;
    if (sigaction(SIGSEGV, &action, &previous) != 0) return false;
    // Installed again for a later page: keep the handler from before the first.
    if (previous.sa_sigaction != action.sa_sigaction) previousAction = previous;

    if (mprotect(page, pageSize, PROT_NONE) != 0) return false;
    pages[pageCount] = TracedPage{reinterpret_cast<uintptr_t>(page), pageSize, bus};
    pageCount = pageCount + 1;
    return true;
}

}  // namespace glowsim
