// The x86-64 register tracer, driven by hand-written moves to a traced page:
// every form its decoder claims (89 and 8B with and without REX, SIB,
// disp8/disp32, C7 immediates) must be emulated without a single step, the
// instruction after it must run next, and forms it leaves to the single step
// must still reach the bus correctly. Accesses the registers cannot take
// stay crashes with a message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "real.h"
#include "traced_page_test.h"
#include "tracer.h"

// The preload's own writeToStderr lives with its wrappers; the tracer alone
// needs only this.
void glowsim::writeToStderr(const char *text) {
    ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
    (void)ignored;
}

namespace {

// What a case saw: the register a load wrote, whole 64 bits, and a marker set
// by the instruction after the access, which runs only if the tracer resumed
// the program exactly there.
struct Observed {
    uint64_t value;
    uint32_t after;
};
constexpr uint32_t resumed = 0x600d;

#define AFTER "movl $0x600d, %k[after]\n\t"

Observed storeModRm00() {
    uint32_t after;
    asm volatile("movl %%eax, (%%rdi)\n\t" AFTER
                 : [after] "=r"(after)
                 : "a"(0x11u), "D"(at(7))
                 : "memory");
    return {0, after};
}
Observed storeRexRAndB() {
    uint32_t after;
    asm volatile(
        "movq %[p], %%r8\n\t"
        "movl $0x22, %%r9d\n\t"
        "movl %%r9d, (%%r8)\n\t" AFTER
        : [after] "=r"(after)
        : [p] "r"(at(10))
        : "r8", "r9", "memory");
    return {0, after};
}
// A 32-bit load writes the whole register: its upper half becomes 0.
Observed loadNegativeDisp8() {
    uint64_t value;
    uint32_t after;
    asm volatile(
        "movq $-1, %%rax\n\t"
        "movl -4(%%rdi), %%eax\n\t" AFTER
        : "=&a"(value), [after] "=r"(after)
        : "D"(at(3))
        : "memory");
    return {value, after};
}
Observed loadIntoR15() {
    uint64_t value;
    uint32_t after;
    asm volatile(
        "movq $-1, %%r15\n\t"
        "movl 8(%%rdi), %%r15d\n\t"
        "movq %%r15, %[value]\n\t" AFTER
        : [value] "=r"(value), [after] "=r"(after)
        : "D"(at(0))
        : "r15", "memory");
    return {value, after};
}
Observed storeDisp32() {
    uint32_t after;
    asm volatile("movl %%eax, 0x100(%%rdi)\n\t" AFTER
                 : [after] "=r"(after)
                 : "a"(0x33u), "D"(at(0))
                 : "memory");
    return {0, after};
}
Observed loadSibScaledIndex() {
    uint64_t value;
    uint32_t after;
    asm volatile("movl (%%rdi,%%rsi,4), %%eax\n\t" AFTER
                 : "=a"(value), [after] "=r"(after)
                 : "D"(at(0)), "S"(13l)
                 : "memory");
    return {value, after};
}
Observed storeSibRexXIndexDisp8() {
    uint32_t after;
    asm volatile(
        "movq $6, %%r9\n\t"
        "movl %%eax, 8(%%rdi,%%r9,2)\n\t" AFTER
        : [after] "=r"(after)
        : "a"(0x44u), "D"(at(0))
        : "r9", "memory");
    return {0, after};
}
// SIB with no base: index * 4 + disp32.
Observed loadSibNoBase() {
    uint64_t value;
    uint32_t after;
    asm volatile("movl 0x40(,%%rsi,4), %%eax\n\t" AFTER
                 : "=a"(value), [after] "=r"(after)
                 : "S"((at(13) - 0x40) / 4)
                 : "memory");
    return {value, after};
}
// r12 as a base always takes a SIB byte; r13 as a base always a displacement.
Observed storeR12Base() {
    uint32_t after;
    asm volatile(
        "movq %[p], %%r12\n\t"
        "movl %%eax, (%%r12)\n\t" AFTER
        : [after] "=r"(after)
        : [p] "r"(at(2)), "a"(0x55u)
        : "r12", "memory");
    return {0, after};
}
Observed loadR13Base() {
    uint64_t value;
    uint32_t after;
    asm volatile(
        "movq %[p], %%r13\n\t"
        "movl (%%r13), %%eax\n\t" AFTER
        : "=a"(value), [after] "=r"(after)
        : [p] "r"(at(4))
        : "r13", "memory");
    return {value, after};
}
Observed storeImmediate() {
    uint32_t after;
    asm volatile("movl $0x12345678, (%%rdi)\n\t" AFTER
                 : [after] "=r"(after)
                 : "D"(at(0))
                 : "memory");
    return {0, after};
}
// The immediate comes after the SIB byte and the displacement.
Observed storeImmediateSibDisp32() {
    uint32_t after;
    asm volatile("movl $0xcafef00d, 0x100(%%rdi,%%rsi,4)\n\t" AFTER
                 : [after] "=r"(after)
                 : "D"(at(0)), "S"(1l)
                 : "memory");
    return {0, after};
}
Observed storeImmediateRexB() {
    uint32_t after;
    asm volatile(
        "movq %[p], %%r8\n\t"
        "movl $5, 0x1c(%%r8)\n\t" AFTER
        : [after] "=r"(after)
        : [p] "r"(at(0))
        : "r8", "memory");
    return {0, after};
}

Observed compiledAccesses() { return {compiledVolatileAccesses(page), resumed}; }

// Forms the decoder leaves to the single step.
Observed addToMemory() {
    uint32_t after;
    asm volatile("addl $1, (%%rdi)\n\t" AFTER : [after] "=r"(after) : "D"(at(0)) : "memory", "cc");
    return {0, after};
}
Observed storeFromVectorRegister() {
    uint32_t after;
    asm volatile(
        "movd %%eax, %%xmm0\n\t"
        "movd %%xmm0, (%%rdi)\n\t" AFTER
        : [after] "=r"(after)
        : "a"(0x66u), "D"(at(7))
        : "xmm0", "memory");
    return {0, after};
}
Observed storeWithSegmentPrefix() {
    uint32_t after;
    asm volatile(".byte 0x3e\n\tmovl %%eax, (%%rdi)\n\t" AFTER
                 : [after] "=r"(after)
                 : "a"(0x77u), "D"(at(10))
                 : "memory");
    return {0, after};
}

struct Case {
    const char *name;
    Observed (*run)();
    std::vector<BusAccess> expectedBus;
    uint64_t expectedValue;
    unsigned long long steps;  // single steps the access may take
};

const Case cases[] = {
    {"store_89_modrm_00", storeModRm00, {{'w', 7, 0x11}}, 0, 0},
    {"store_89_rex_r_and_b", storeRexRAndB, {{'w', 10, 0x22}}, 0, 0},
    {"load_8b_negative_disp8", loadNegativeDisp8, {{'r', 2, 0x1002}}, 0x1002, 0},
    {"load_8b_into_r15d", loadIntoR15, {{'r', 2, 0x1002}}, 0x1002, 0},
    {"store_89_disp32", storeDisp32, {{'w', 64, 0x33}}, 0, 0},
    {"load_8b_sib_scaled_index", loadSibScaledIndex, {{'r', 13, 0x100d}}, 0x100d, 0},
    {"store_89_sib_rex_x_index_disp8", storeSibRexXIndexDisp8, {{'w', 5, 0x44}}, 0, 0},
    {"load_8b_sib_without_base", loadSibNoBase, {{'r', 13, 0x100d}}, 0x100d, 0},
    {"store_89_r12_base", storeR12Base, {{'w', 2, 0x55}}, 0, 0},
    {"load_8b_r13_base", loadR13Base, {{'r', 4, 0x1004}}, 0x1004, 0},
    {"store_c7_immediate", storeImmediate, {{'w', 0, 0x12345678}}, 0, 0},
    {"store_c7_sib_disp32", storeImmediateSibDisp32, {{'w', 65, 0xcafef00d}}, 0, 0},
    {"store_c7_rex_b", storeImmediateRexB, {{'w', 7, 5}}, 0, 0},
    {"compiled_volatile_accesses", compiledAccesses, compiledVolatileLog, 0x100d, 0},
    {"stepped_add_to_memory", addToMemory, {{'r', 0, 0x1000}, {'w', 0, 0x1001}}, 0, 1},
    {"stepped_movd_store", storeFromVectorRegister, {{'w', 7, 0x66}}, 0, 1},
    {"stepped_segment_prefix", storeWithSegmentPrefix, {{'w', 10, 0x77}}, 0, 1},
};

class TracerX86Test : public TracedPageTest, public ::testing::WithParamInterface<Case> {};

TEST_P(TracerX86Test, ReachesTheBusAndResumesAfterTheAccess) {
    const Case &c = GetParam();
    const unsigned long long stepsBefore = glowsim::steppedRegisterAccesses();
    const Observed got = c.run();
    EXPECT_EQ(bus.log, c.expectedBus);
    EXPECT_EQ(got.value, c.expectedValue);
    EXPECT_EQ(got.after, resumed);
    EXPECT_EQ(glowsim::steppedRegisterAccesses() - stepsBefore, c.steps);
}

INSTANTIATE_TEST_SUITE_P(Forms, TracerX86Test, ::testing::ValuesIn(cases), CaseName());

using TracerX86DeathTest = TracedPageTest;

void store64() { asm volatile("movq %%rax, (%%rdi)" : : "a"(1l), "D"(at(0)) : "memory"); }
void store16() { asm volatile("movw %%ax, 4(%%rdi)" : : "a"(1), "D"(at(0)) : "memory"); }
void store8() { asm volatile("movb %%al, 0x1c(%%rdi)" : : "a"(1), "D"(at(0)) : "memory"); }
void storeUnaligned() { asm volatile("movl %%eax, 2(%%rdi)" : : "a"(1), "D"(at(0)) : "memory"); }
void loadUnaligned() {
    uint32_t value;
    asm volatile("movl 6(%%rdi), %0" : "=r"(value) : "D"(at(0)) : "memory");
}

TEST_F(TracerX86DeathTest, AccessesTheRegistersCannotTakeAreCrashes) {
    EXPECT_EXIT(store64(), ::testing::KilledBySignal(SIGSEGV),
                "a 64-bit write at GPIO block offset 0x0 ");
    EXPECT_EXIT(store16(), ::testing::KilledBySignal(SIGSEGV),
                "a 16-bit write at GPIO block offset 0x4 ");
    EXPECT_EXIT(store8(), ::testing::KilledBySignal(SIGSEGV),
                "an 8-bit write at GPIO block offset 0x1c ");
    EXPECT_EXIT(storeUnaligned(), ::testing::KilledBySignal(SIGSEGV),
                "an unaligned 32-bit write at GPIO block offset 0x2 ");
    EXPECT_EXIT(loadUnaligned(), ::testing::KilledBySignal(SIGSEGV),
                "an unaligned 32-bit read at GPIO block offset 0x6 ");
    EXPECT_EXIT(storeOutsideThePage(), ::testing::KilledBySignal(SIGSEGV),
                "outside the emulated GPIO registers");
}

}  // namespace
