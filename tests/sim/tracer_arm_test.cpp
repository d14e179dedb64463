// The ARM register tracer, driven by hand-picked load and store encodings in
// ARM and Thumb-2 state, so that every addressing form the decoder claims is
// exercised whatever code the compiler happens to emit for the module. Runs
// under qemu-arm (or on a board) as a plain program; exit status 0 is a pass.
#include "tracer.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "recording_bus.h"

namespace {

// Receives what the tracer emulates; runAccessCase clears its log so that each access case is
// judged on its own accesses.
RecordingBus bus;
// Null until main has mapped and traced the page, so no case may run before that.
volatile uint32_t *page;

// What a case observed besides the bus: a loaded value and the base register
// after the instruction (to see writeback).
struct Observed {
    uint32_t value;
    uintptr_t base;
};

// The pointer arithmetic scales by the word size: at(3) lies 12 bytes into the page.
uintptr_t at(unsigned word) { return reinterpret_cast<uintptr_t>(page + word); }

// The target attribute picks the instruction set function by function, and noinline keeps the body
// from being merged into a caller compiled for the other state.
#define ARM_CODE __attribute__((target("arm"), noinline))
#define THUMB_CODE __attribute__((target("thumb"), noinline))

ARM_CODE Observed armLoadImmediate() {
    uint32_t value;
    asm volatile("ldr %0, [%1, #8]" : "=r"(value) : "r"(page) : "memory");
    return {value, at(0)};
}
// The base is word 3, byte 12; minus 4 gives byte 8, so word 2 is read.
ARM_CODE Observed armLoadNegativeImmediate() {
    uint32_t value;
    asm volatile("ldr %0, [%1, #-4]" : "=r"(value) : "r"(at(3)) : "memory");
    return {value, at(3)};
}
// A store loads nothing, so its value is reported as 0. Only the writeback cases return a base
// read back from the register; the others name the word they passed in.
ARM_CODE Observed armStoreImmediate() {
    asm volatile("str %0, [%1, #0x1c]" : : "r"(0x800u), "r"(page) : "memory");
    return {0, at(0)};
}
ARM_CODE Observed armLoadRegister() {
    uint32_t value;
    asm volatile("ldr %0, [%1, %2]" : "=r"(value) : "r"(page), "r"(0x34) : "memory");
    return {value, at(0)};
}
// Index 10 shifted left by 2 is byte 0x28, which is word 10.
ARM_CODE Observed armStoreScaledRegister() {
    asm volatile("str %0, [%1, %2, lsl #2]" : : "r"(7u), "r"(page), "r"(10) : "memory");
    return {0, at(0)};
}
ARM_CODE Observed armLoadPreIndexedWriteback() {
    uintptr_t base = at(0);
    uint32_t value;
    // The "+r" operand is both read and written, so base afterwards holds what the instruction
    // left in the register: the load reads word 1 and the base ends there too.
    asm volatile("ldr %0, [%1, #4]!" : "=r"(value), "+r"(base) : : "memory");
    return {value, base};
}
ARM_CODE Observed armStorePostIndexed() {
    uintptr_t base = at(0);
    // Post-indexing stores at the old base, word 0, and only then adds 8 bytes, leaving the base
    // at word 2.
    asm volatile("str %1, [%0], #8" : "+r"(base) : "r"(0x55u) : "memory");
    return {0, base};
}
ARM_CODE Observed armStoreByte() {
    asm volatile("strb %0, [%1, #0x1c]" : : "r"(1u), "r"(page) : "memory");
    return {0, 0};
}
ARM_CODE Observed armUnalignedLoad() {
    uint32_t value;
    asm volatile("ldr %0, [%1, #2]" : "=r"(value) : "r"(page) : "memory");
    return {value, 0};
}

THUMB_CODE Observed thumbNarrowLoadImmediate() {
    uint32_t value;
    // The "l" constraint limits the operands to r0-r7, the registers that the 16-bit Thumb
    // encoding can name.
    asm volatile("ldr %0, [%1, #4]" : "=l"(value) : "l"(page) : "memory");
    return {value, at(0)};
}
THUMB_CODE Observed thumbNarrowStoreRegister() {
    asm volatile("str %0, [%1, %2]" : : "l"(9u), "l"(page), "l"(0x28) : "memory");
    return {0, at(0)};
}
THUMB_CODE Observed thumbWideLoadImmediate() {
    uint32_t value;
    // The .w suffix asks for the 32-bit encoding. Byte 0x94 is word 37, beyond the 124 bytes that
    // the narrow immediate form reaches.
    asm volatile("ldr.w %0, [%1, #0x94]" : "=r"(value) : "r"(page) : "memory");
    return {value, at(0)};
}
THUMB_CODE Observed thumbWideStorePreIndexedWriteback() {
    uintptr_t base = at(8);
    // Starting from word 8, the store lands on word 7 and the base must be written back as word 7.
    asm volatile("str %1, [%0, #-4]!" : "+r"(base) : "r"(0x66u) : "memory");
    return {0, base};
}
THUMB_CODE Observed thumbWideLoadPostIndexed() {
    uintptr_t base = at(5);
    uint32_t value;
    asm volatile("ldr %0, [%1], #4" : "=r"(value), "+r"(base) : : "memory");
    return {value, base};
}
THUMB_CODE Observed thumbWideLoadScaledRegister() {
    uint32_t value;
    asm volatile("ldr.w %0, [%1, %2, lsl #2]" : "=r"(value) : "r"(page), "r"(13) : "memory");
    return {value, at(0)};
}
// An emulated store inside an IT block: the handler must consume its IT slot
// so that the else-store is skipped and the conditional add after it runs.
THUMB_CODE Observed thumbStoresInItBlock() {
    // Comparing 0 with 0 makes eq hold, so the expected trace is a write to word 7, no write to
    // word 10, and one increment. The counter is returned as the value, so a skipped add shows as
    // 0 instead of 1.
    uint32_t counter = 0;
    asm volatile(
        "cmp %1, #0\n\t"
        "itet eq\n\t"
        "streq %2, [%3, #0x1c]\n\t"
        "strne %2, [%3, #0x28]\n\t"
        "addeq %0, %0, #1\n\t"
        : "+r"(counter)
        : "r"(0), "r"(0x400u), "r"(page)
        : "cc", "memory");
    return {counter, at(0)};
}
THUMB_CODE Observed thumbStoreHalfword() {
    asm volatile("strh %0, [%1]" : : "l"(1u), "l"(page) : "memory");
    return {0, 0};
}
THUMB_CODE Observed thumbStoreDoubleword() {
    // The clobber list keeps the page address out of r2 and r3, which the moves overwrite before
    // the store uses the address.
    asm volatile(
        "mov r2, #1\n\t"
        "mov r3, #2\n\t"
        "strd r2, r3, [%0, #8]"
        :
        : "r"(page)
        : "r2", "r3", "memory");
    return {0, 0};
}

THUMB_CODE Observed compiledAccesses() { return {compiledVolatileAccesses(page), at(0)}; }

// Through a volatile pointer, so the compiler cannot see the null and replace
// the store with a trap.
volatile uint32_t *volatile unmappedWord = nullptr;

// The faulting address is 0, not in the traced page, so this must end in SIGSEGV rather than in an
// emulated access.
Observed foreignFault() {
    *unmappedWord = 1;
    return {0, 0};
}

// The target attribute gives the ARM-state functions a type of their own; a
// captureless lambda turns each into a plain function pointer for the tables.
#define RUN(fn) [] { return fn(); }

struct Case {
    const char *name;
    Observed (*run)();
    std::vector<BusAccess> expectedBus;
    Observed expected;  // base as a word index into the page
};

// Built once, on the first call. The expected loads follow one pattern, 0x1000 plus the word
// number: word 13 reads as 0x100d.
const std::vector<Case> &accessCases() {
    static const std::vector<Case> cases = {
        {"ARM ldr [rn, #imm]", RUN(armLoadImmediate), {{'r', 2, 0x1002}}, {0x1002, 0}},
        {"ARM ldr [rn, #-imm]", RUN(armLoadNegativeImmediate), {{'r', 2, 0x1002}}, {0x1002, 3}},
        {"ARM str [rn, #imm]", RUN(armStoreImmediate), {{'w', 7, 0x800}}, {0, 0}},
        {"ARM ldr [rn, rm]", RUN(armLoadRegister), {{'r', 13, 0x100d}}, {0x100d, 0}},
        {"ARM str [rn, rm, lsl #2]", RUN(armStoreScaledRegister), {{'w', 10, 7}}, {0, 0}},
        {"ARM ldr [rn, #imm]!", RUN(armLoadPreIndexedWriteback), {{'r', 1, 0x1001}}, {0x1001, 1}},
        {"ARM str [rn], #imm", RUN(armStorePostIndexed), {{'w', 0, 0x55}}, {0, 2}},
        {"Thumb ldr [rn, #imm5]", RUN(thumbNarrowLoadImmediate), {{'r', 1, 0x1001}}, {0x1001, 0}},
        {"Thumb str [rn, rm]", RUN(thumbNarrowStoreRegister), {{'w', 10, 9}}, {0, 0}},
        {"Thumb-2 ldr.w [rn, #imm12]",
         RUN(thumbWideLoadImmediate),
         {{'r', 37, 0x1025}},
         {0x1025, 0}},
        {"Thumb-2 str [rn, #-imm8]!",
         RUN(thumbWideStorePreIndexedWriteback),
         {{'w', 7, 0x66}},
         {0, 7}},
        {"Thumb-2 ldr [rn], #imm8", RUN(thumbWideLoadPostIndexed), {{'r', 5, 0x1005}}, {0x1005, 6}},
        {"Thumb-2 ldr.w [rn, rm, lsl #2]",
         RUN(thumbWideLoadScaledRegister),
         {{'r', 13, 0x100d}},
         {0x100d, 0}},
        {"Thumb-2 stores in an IT block", RUN(thumbStoresInItBlock), {{'w', 7, 0x400}}, {1, 0}},
        {"compiled volatile accesses", compiledAccesses, compiledVolatileLog, {0x100d, 0}},
    };
    return cases;
}

// Each access becomes text such as " w[7]=0x800". The leading space, kept in " (none)" as well,
// separates the items and sets the list off from the word before it in the failure message.
std::string describe(const std::vector<BusAccess> &log) {
    std::string text;
    for (const BusAccess &a : log) {
        // With 32-bit numbers an item takes at most 25 characters and the terminator.
        char item[48];
        std::snprintf(item, sizeof item, " %c[%u]=0x%x", a.op, a.word, a.value);
        text += item;
    }
    return text.empty() ? " (none)" : text;
}

// Runs in this process, so a case that the tracer turns into a crash ends the whole program
// instead of counting as one failure.
bool runAccessCase(const Case &c) {
    bus.reset();
    Observed got = c.run();
    // The table holds a word index where got.base holds an address, so the index is converted
    // first: 2 becomes the page address plus 8 bytes.
    uintptr_t expectedBase = at(c.expected.base);
    bool ok = bus.log == c.expectedBus && got.value == c.expected.value && got.base == expectedBase;
    if (!ok)
        std::printf(
            "FAIL %s: bus%s, value 0x%x, base word %d; expected bus%s, value 0x%x, base "
            "word %u\n",
            c.name, describe(bus.log).c_str(), got.value, static_cast<int>((got.base - at(0)) / 4),
            describe(c.expectedBus).c_str(), c.expected.value, c.expected.base);
    else
        std::printf("ok   %s\n", c.name);
    return ok;
}

// The message needs to appear only somewhere in the child's stderr, not to match all of it.
struct CrashCase {
    const char *name;
    Observed (*run)();
    int signal;
    const char *message;
};

// A crash case runs in a child, whose stderr comes back through a pipe.
bool runCrashCase(const CrashCase &c) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t child = fork();
    if (child == 0) {
        // The child inherits the traced page and the signal handling through fork; only its stderr
        // is redirected.
        dup2(fds[1], STDERR_FILENO);
        c.run();
        // Reached only if the access did not kill the child, which then fails the case. _exit
        // skips flushing the stdio buffer copied from the parent, which could print earlier
        // results twice.
        _exit(0);
    }
    // While the parent held the write end open, the read loop below would never see end of file.
    close(fds[1]);
    std::string err;
    char chunk[256];
    ssize_t n;
    while ((n = read(fds[0], chunk, sizeof chunk)) > 0) err.append(chunk, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // Waiting comes after the pipe is drained, since a child blocked on a full pipe could not
    // finish.
    waitpid(child, &status, 0);
    // The signal alone would not tell the tracer's refusal from some other segmentation fault, so
    // the message must match too.
    bool ok = WIFSIGNALED(status) && WTERMSIG(status) == c.signal &&
              err.find(c.message) != std::string::npos;
    std::printf("%s %s%s%s", ok ? "ok  " : "FAIL", c.name,
                ok ? "" : ": stderr: ", ok ? "\n" : err.c_str());
    if (!ok && WIFSIGNALED(status)) std::printf("     (killed by signal %d)\n", WTERMSIG(status));
    return ok;
}

}  // namespace

int main() {
    void *mapping = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // The short circuit keeps MAP_FAILED from being passed to the tracer.
    if (mapping == MAP_FAILED || !glowsim::traceRegisterPage(mapping, 4096, &bus)) {
        std::perror("tracer_test: setting up the traced page");
        return 1;
    }
    page = static_cast<volatile uint32_t *>(mapping);

    bool ok = true;
    // The call stands left of && so that later cases still run after a failure; the other order
    // would stop at the first one.
    for (const Case &c : accessCases()) ok = runAccessCase(c) && ok;

    const CrashCase crashes[] = {
        {"ARM strb is a crash", RUN(armStoreByte), SIGSEGV,
         "an 8-bit write at GPIO block offset 0x1c"},
        {"ARM unaligned ldr is a crash", RUN(armUnalignedLoad), SIGSEGV,
         "an unaligned 32-bit read at GPIO block offset 0x2"},
        {"Thumb strh is a crash", RUN(thumbStoreHalfword), SIGSEGV,
         "a 16-bit write at GPIO block offset 0x0"},
        {"Thumb-2 strd is a crash", RUN(thumbStoreDoubleword), SIGSEGV,
         "a 64-bit write at GPIO block offset 0x8"},
        {"a fault outside the page stays a crash", foreignFault, SIGSEGV,
         "outside the emulated GPIO registers"},
    };
    for (const CrashCase &c : crashes) ok = runCrashCase(c) && ok;
    return ok ? 0 : 1;
}
