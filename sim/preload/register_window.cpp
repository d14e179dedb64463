/*
 * Maps the anonymous page that stands in for a register block and records the accesses made to it.
 * A traced window is mapped without access rights, so that touching it faults, and is then handed
 * to the tracer with its bus.
 */
#include "register_window.h"

#include <sys/mman.h>

#include <cerrno>

#include "real.h"

namespace glowsim {

void *mapRegisterWindow(void *addr, int flags, size_t size, bool untraced, RegisterBus *bus) {
    int windowFlags = MAP_PRIVATE | MAP_ANONYMOUS | (flags & MAP_FIXED);
    int prot = untraced ? PROT_READ | PROT_WRITE : PROT_NONE;
    void *window = GLOWSIM_REAL(mmap)(addr, size, prot, windowFlags, -1, 0);
    if (window == MAP_FAILED || untraced) return window;
    if (!traceRegisterPage(window, size, bus)) {
        // The munmap may overwrite the errno that tells why tracing failed.
        int e = errno;
        munmap(window, size);
        errno = e;
        return MAP_FAILED;
    }
    return window;
}

void recordRegisterAccess(RecordWriter &record, char op, uint32_t word, uint32_t value,
                          uint64_t seq) {
    if (!record.tracing(traceRegs)) return;
    char opText[2] = {op, '\0'};
    RecordLine line("reg");
    line.unsignedNumber("seq", seq).text("op", opText).unsignedNumber("word", word);
    line.unsignedNumber("value", value);
    record.emit(line);
}

}  // namespace glowsim
