// The AArch64 register tracer, driven by hand-written loads and stores to a
// traced page: every form its decoder claims (unsigned, unscaled, pre- and
// post-indexed offsets, register offsets with each extend and shift, WZR,
// LDRSW) must reach the bus with the right word and value, leave the
// registers as the instruction would (the loaded value, the written-back
// base) and resume at the instruction after it. Every other form, and any
// access the registers cannot take, stays a crash with a message.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "recording_bus.h"
#include "tracer.h"

// How GoogleTest shows a bus log that differs.
std::ostream &operator<<(std::ostream &out, const BusAccess &a) {
    return out << a.op << "[" << a.word << "]=0x" << std::hex << a.value << std::dec;
}

namespace {

RecordingBus bus;
volatile uint32_t *page;

uintptr_t at(long word) { return reinterpret_cast<uintptr_t>(page + word); }

// What a case saw: the X register a load wrote, whole, the base register after
// the access, and a marker set by the instruction after it, which runs only if
// the tracer resumed the program exactly there.
struct Observed {
    uint64_t value;
    uintptr_t base;
    uint32_t after;
};
constexpr uint32_t resumed = 0x600d;

#define AFTER "mov %w[after], #0x600d\n\t"

// Loads start from a register of all ones, so that a load that leaves the
// upper half shows.
Observed loadUnsignedOffset() {
    uint64_t value;
    uint32_t after;
    asm volatile(
        "mov %[value], #-1\n\t"
        "ldr %w[value], [%[base], #8]\n\t" AFTER
        : [value] "=&r"(value), [after] "=r"(after)
        : [base] "r"(at(0))
        : "memory");
    return {value, at(0), after};
}
Observed storeUnsignedOffset() {
    uint32_t after;
    asm volatile("str %w[v], [%[base], #0x1c]\n\t" AFTER
                 : [after] "=r"(after)
                 : [v] "r"(0x800u), [base] "r"(at(0))
                 : "memory");
    return {0, at(0), after};
}
Observed storeLargestUnsignedOffset() {
    uint32_t after;
    asm volatile("str %w[v], [%[base], #0xffc]\n\t" AFTER
                 : [after] "=r"(after)
                 : [v] "r"(0x44u), [base] "r"(at(0))
                 : "memory");
    return {0, at(0), after};
}
Observed storeZeroRegister() {
    uint32_t after;
    asm volatile("str wzr, [%[base], #0x28]\n\t" AFTER
                 : [after] "=r"(after)
                 : [base] "r"(at(0))
                 : "memory");
    return {0, at(0), after};
}
// A load into WZR still reads the register, and discards the value.
Observed loadIntoZeroRegister() {
    uint32_t after;
    asm volatile("ldr wzr, [%[base], #0x34]\n\t" AFTER
                 : [after] "=r"(after)
                 : [base] "r"(at(0))
                 : "memory");
    return {0, at(0), after};
}
Observed loadUnscaledNegative() {
    uint64_t value;
    uint32_t after;
    asm volatile(
        "mov %[value], #-1\n\t"
        "ldur %w[value], [%[base], #-4]\n\t" AFTER
        : [value] "=&r"(value), [after] "=r"(after)
        : [base] "r"(at(3))
        : "memory");
    return {value, at(3), after};
}
Observed storeUnscaled() {
    uint32_t after;
    asm volatile("stur %w[v], [%[base], #-0x100]\n\t" AFTER
                 : [after] "=r"(after)
                 : [v] "r"(0x55u), [base] "r"(at(71))
                 : "memory");
    return {0, at(71), after};
}
Observed loadPreIndexed() {
    uintptr_t base = at(0);
    uint64_t value;
    uint32_t after;
    asm volatile(
        "mov %[value], #-1\n\t"
        "ldr %w[value], [%[base], #4]!\n\t" AFTER
        : [value] "=&r"(value), [base] "+r"(base), [after] "=r"(after)
        :
        : "memory");
    return {value, base, after};
}
Observed storePreIndexedNegative() {
    uintptr_t base = at(8);
    uint32_t after;
    asm volatile("str %w[v], [%[base], #-4]!\n\t" AFTER
                 : [base] "+r"(base), [after] "=r"(after)
                 : [v] "r"(0x66u)
                 : "memory");
    return {0, base, after};
}
Observed storePostIndexed() {
    uintptr_t base = at(0);
    uint32_t after;
    asm volatile("str %w[v], [%[base]], #8\n\t" AFTER
                 : [base] "+r"(base), [after] "=r"(after)
                 : [v] "r"(0x77u)
                 : "memory");
    return {0, base, after};
}
Observed loadPostIndexedNegative() {
    uintptr_t base = at(5);
    uint64_t value;
    uint32_t after;
    asm volatile(
        "mov %[value], #-1\n\t"
        "ldr %w[value], [%[base]], #-256\n\t" AFTER
        : [value] "=&r"(value), [base] "+r"(base), [after] "=r"(after)
        :
        : "memory");
    return {value, base, after};
}
Observed storeRegisterOffset() {
    uint32_t after;
    asm volatile("str %w[v], [%[base], %[offset]]\n\t" AFTER
                 : [after] "=r"(after)
                 : [v] "r"(9u), [base] "r"(at(0)), [offset] "r"(0x28l)
                 : "memory");
    return {0, at(0), after};
}
Observed loadRegisterShifted() {
    uint64_t value;
    uint32_t after;
    asm volatile(
        "mov %[value], #-1\n\t"
        "ldr %w[value], [%[base], %[index], lsl #2]\n\t" AFTER
        : [value] "=&r"(value), [after] "=r"(after)
        : [base] "r"(at(0)), [index] "r"(13l)
        : "memory");
    return {value, at(0), after};
}
// UXTW takes the index's lower half only.
Observed storeIndexUxtw() {
    uint32_t after;
    asm volatile("str %w[v], [%[base], %w[index], uxtw #2]\n\t" AFTER
                 : [after] "=r"(after)
                 : [v] "r"(0x88u), [base] "r"(at(0)), [index] "r"(0xFFFFFFFF00000007ul)
                 : "memory");
    return {0, at(0), after};
}
// SXTW makes a negative 32-bit index negative.
Observed loadIndexSxtwScaled() {
    uint64_t value;
    uint32_t after;
    asm volatile(
        "mov %[value], #-1\n\t"
        "ldr %w[value], [%[base], %w[index], sxtw #2]\n\t" AFTER
        : [value] "=&r"(value), [after] "=r"(after)
        : [base] "r"(at(16)), [index] "r"(0xFFFFFFFDul)
        : "memory");
    return {value, at(16), after};
}
Observed loadIndexSxtwUnscaled() {
    uint64_t value;
    uint32_t after;
    asm volatile(
        "mov %[value], #-1\n\t"
        "ldr %w[value], [%[base], %w[index], sxtw]\n\t" AFTER
        : [value] "=&r"(value), [after] "=r"(after)
        : [base] "r"(at(14)), [index] "r"(0xFFFFFFFCul)
        : "memory");
    return {value, at(14), after};
}
Observed storeIndexSxtx() {
    uint32_t after;
    asm volatile("str %w[v], [%[base], %[index], sxtx #2]\n\t" AFTER
                 : [after] "=r"(after)
                 : [v] "r"(0x99u), [base] "r"(at(9)), [index] "r"(-2l)
                 : "memory");
    return {0, at(9), after};
}
// LDRSW sign-extends the word into the whole X register.
Observed loadSignedWord() {
    uint64_t value;
    uint32_t after;
    asm volatile(
        "str %w[v], [%[base], #0x10]\n\t"
        "ldrsw %[value], [%[base], #0x10]\n\t" AFTER
        : [value] "=&r"(value), [after] "=r"(after)
        : [v] "r"(0x80000005u), [base] "r"(at(0))
        : "memory");
    return {value, at(0), after};
}

Observed compiledAccesses() { return {compiledVolatileAccesses(page), at(0), resumed}; }

struct Case {
    const char *name;
    Observed (*run)();
    std::vector<BusAccess> expectedBus;
    uint64_t expectedValue;
    long expectedBase;  // word index into the page
};

const Case cases[] = {
    {"ldr_unsigned_offset", loadUnsignedOffset, {{'r', 2, 0x1002}}, 0x1002, 0},
    {"str_unsigned_offset", storeUnsignedOffset, {{'w', 7, 0x800}}, 0, 0},
    {"str_largest_unsigned_offset", storeLargestUnsignedOffset, {{'w', 1023, 0x44}}, 0, 0},
    {"str_wzr", storeZeroRegister, {{'w', 10, 0}}, 0, 0},
    {"ldr_into_wzr", loadIntoZeroRegister, {{'r', 13, 0x100d}}, 0, 0},
    {"ldur_negative", loadUnscaledNegative, {{'r', 2, 0x1002}}, 0x1002, 3},
    {"stur_negative", storeUnscaled, {{'w', 7, 0x55}}, 0, 71},
    {"ldr_pre_indexed", loadPreIndexed, {{'r', 1, 0x1001}}, 0x1001, 1},
    {"str_pre_indexed_negative", storePreIndexedNegative, {{'w', 7, 0x66}}, 0, 7},
    {"str_post_indexed", storePostIndexed, {{'w', 0, 0x77}}, 0, 2},
    {"ldr_post_indexed_negative", loadPostIndexedNegative, {{'r', 5, 0x1005}}, 0x1005, -59},
    {"str_register_offset", storeRegisterOffset, {{'w', 10, 9}}, 0, 0},
    {"ldr_register_lsl_2", loadRegisterShifted, {{'r', 13, 0x100d}}, 0x100d, 0},
    {"str_register_uxtw_2", storeIndexUxtw, {{'w', 7, 0x88}}, 0, 0},
    {"ldr_register_sxtw_2", loadIndexSxtwScaled, {{'r', 13, 0x100d}}, 0x100d, 16},
    {"ldr_register_sxtw", loadIndexSxtwUnscaled, {{'r', 13, 0x100d}}, 0x100d, 14},
    {"str_register_sxtx_2", storeIndexSxtx, {{'w', 7, 0x99}}, 0, 9},
    {"ldrsw",
     loadSignedWord,
     {{'w', 4, 0x80000005}, {'r', 4, 0x80000005}},
     0xFFFFFFFF80000005ull,
     0},
    {"compiled_volatile_accesses", compiledAccesses, compiledVolatileLog, 0x100d, 0},
};

// One traced page for the whole program, as the preload has.
class TracedPageTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (page != nullptr) return;
        void *mapping =
            mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mapping, MAP_FAILED);
        ASSERT_TRUE(glowsim::traceRegisterPage(mapping, 4096, &bus)) << strerror(errno);
        page = static_cast<volatile uint32_t *>(mapping);
    }
    void SetUp() override { bus.reset(); }
};

class TracerAarch64Test : public TracedPageTest, public ::testing::WithParamInterface<Case> {};

TEST_P(TracerAarch64Test, ReachesTheBusAndLeavesTheRegistersAsTheInstructionWould) {
    const Case &c = GetParam();
    const Observed got = c.run();
    EXPECT_EQ(bus.log, c.expectedBus);
    EXPECT_EQ(got.value, c.expectedValue);
    EXPECT_EQ((long(got.base) - long(at(0))) / 4, c.expectedBase);
    EXPECT_EQ(got.after, resumed);
}

INSTANTIATE_TEST_SUITE_P(Forms, TracerAarch64Test, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.name);
                         });

// Forms the registers cannot take, or the tracer does not follow.
void loadX() {
    uint64_t value;
    asm volatile("ldr %0, [%1]" : "=r"(value) : "r"(at(0)) : "memory");
}
void storeX() { asm volatile("str %0, [%1, #8]" : : "r"(1ul), "r"(at(0)) : "memory"); }
void storeByte() { asm volatile("strb %w0, [%1, #0x1c]" : : "r"(1u), "r"(at(0)) : "memory"); }
void loadSignedByte() {
    uint32_t value;
    asm volatile("ldrsb %w0, [%1, #0x34]" : "=r"(value) : "r"(at(0)) : "memory");
}
void storeHalfword() { asm volatile("strh %w0, [%1, #4]" : : "r"(1u), "r"(at(0)) : "memory"); }
void loadHalfword() {
    uint32_t value;
    asm volatile("ldrh %w0, [%1, #0x34]" : "=r"(value) : "r"(at(0)) : "memory");
}
void storePairW() { asm volatile("stp %w0, %w0, [%1, #8]" : : "r"(1u), "r"(at(0)) : "memory"); }
void loadPairX() {
    uint64_t a, b;
    asm volatile("ldp %0, %1, [%2]" : "=&r"(a), "=&r"(b) : "r"(at(0)) : "memory");
}
void loadAcquire() {
    uint32_t value;
    asm volatile("ldar %w0, [%1]" : "=r"(value) : "r"(at(13)) : "memory");
}
void storeRelease() { asm volatile("stlr %w0, [%1]" : : "r"(1u), "r"(at(7)) : "memory"); }
void loadExclusive() {
    uint32_t value;
    asm volatile("ldxr %w0, [%1]" : "=r"(value) : "r"(at(13)) : "memory");
}
// A store-exclusive needs the reservation that only a load-exclusive of the
// same address makes: without one it need not access memory at all (and under
// qemu it does not), so the loads stand for the class.
void loadExclusivePair() {
    uint32_t a, b;
    asm volatile("ldxp %w0, %w1, [%2]" : "=&r"(a), "=&r"(b) : "r"(at(6)) : "memory");
}
void loadAcquireExclusive() {
    uint32_t value;
    asm volatile("ldaxr %w0, [%1]" : "=r"(value) : "r"(at(13)) : "memory");
}
// What GCC may make of a volatile word stored from a floating-point value.
void storeSimdS() {
    asm volatile(
        "fmov s0, %w0\n\t"
        "str s0, [%1, #0x1c]"
        :
        : "r"(1u), "r"(at(0))
        : "v0", "memory");
}
void loadUnaligned() {
    uint32_t value;
    asm volatile("ldur %w0, [%1, #2]" : "=r"(value) : "r"(at(0)) : "memory");
}
void storeUnalignedRegisterOffset() {
    asm volatile("str %w0, [%1, %2]" : : "r"(1u), "r"(at(0)), "r"(6l) : "memory");
}
// Through a volatile pointer, so the compiler cannot see the null and replace
// the store with a trap.
volatile uint32_t *volatile unmappedWord = nullptr;
void foreignFault() { *unmappedWord = 1; }

using TracerAarch64DeathTest = TracedPageTest;

TEST_F(TracerAarch64DeathTest, AccessesTheRegistersCannotTakeAreCrashes) {
    const ::testing::KilledBySignal segv(SIGSEGV);
    EXPECT_EXIT(loadX(), segv, "a 64-bit read at GPIO block offset 0x0 ");
    EXPECT_EXIT(storeX(), segv, "a 64-bit write at GPIO block offset 0x8 ");
    EXPECT_EXIT(storeByte(), segv, "an 8-bit write at GPIO block offset 0x1c ");
    EXPECT_EXIT(loadSignedByte(), segv, "an 8-bit read at GPIO block offset 0x34 ");
    EXPECT_EXIT(storeHalfword(), segv, "a 16-bit write at GPIO block offset 0x4 ");
    EXPECT_EXIT(loadHalfword(), segv, "a 16-bit read at GPIO block offset 0x34 ");
    EXPECT_EXIT(storePairW(), segv, "a 64-bit write at GPIO block offset 0x8 ");
    EXPECT_EXIT(loadPairX(), segv, "a 128-bit read at GPIO block offset 0x0 ");
    EXPECT_EXIT(loadExclusive(), segv, "an exclusive read at GPIO block offset 0x34 ");
    EXPECT_EXIT(loadExclusivePair(), segv, "an exclusive read at GPIO block offset 0x18 ");
    EXPECT_EXIT(loadAcquireExclusive(), segv, "an exclusive read at GPIO block offset 0x34 ");
    EXPECT_EXIT(loadUnaligned(), segv, "an unaligned 32-bit read at GPIO block offset 0x2 ");
    EXPECT_EXIT(storeUnalignedRegisterOffset(), segv,
                "an unaligned 32-bit write at GPIO block offset 0x6 ");
    EXPECT_EXIT(foreignFault(), segv, "outside the emulated GPIO registers");
}

// Forms that are 32-bit accesses on the board but that the tracer does not
// follow: the ordered ones and a SIMD&FP register. The message names the
// instruction's encoding.
TEST_F(TracerAarch64DeathTest, FormsTheTracerDoesNotFollowAreCrashes) {
    const ::testing::KilledBySignal segv(SIGSEGV);
    const char *notFollowed = "an access the register tracer cannot follow at GPIO block offset ";
    EXPECT_EXIT(loadAcquire(), segv,
                std::string(notFollowed) + "0x34 .*\\(A64 0x88df[0-9a-f]{4}\\)");
    EXPECT_EXIT(storeRelease(), segv,
                std::string(notFollowed) + "0x1c .*\\(A64 0x889f[0-9a-f]{4}\\)");
    EXPECT_EXIT(storeSimdS(), segv,
                std::string(notFollowed) + "0x1c .*\\(A64 0xbd00[0-9a-f]{4}\\)");
}

}  // namespace
