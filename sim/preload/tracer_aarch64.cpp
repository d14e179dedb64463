// The register tracer for AArch64 (64-bit ARM): the decoder behind the
// emulating tracer's fault handler (tracer_emulation.cpp). As on 32-bit ARM,
// a user program has no single step to fall back on, so every traced access
// is carried out here.
//
// Register accesses are volatile 32-bit words, which GCC turns into the loads
// and stores of a W register: LDR/STR with an unsigned scaled offset,
// LDUR/STUR with an unscaled one, pre- and post-indexed LDR/STR with
// writeback, and LDR/STR with a register offset, extended (UXTW, SXTW, SXTX)
// or shifted (LSL) and scaled by 4 or not; and LDRSW, the word sign-extended
// into an X register. Those are decoded here. Anything else that touches the
// page would not reach the board's registers as one plain 32-bit access (a
// byte, halfword, X register, pair, exclusive or ordered access, a SIMD&FP
// register), and is a crash with a message naming the access and the
// instruction.
#include <ucontext.h>

#include <cstdint>
#include <cstdio>

#include "tracer_emulation.h"

#if !defined(__aarch64__)
#error "tracer_aarch64.cpp is the AArch64 tracer; other processors have their own file"
#endif

namespace glowsim {
namespace {

// Register 31 is the zero register (WZR, XZR) as the register loaded, stored
// or added, and the stack pointer as a base.
constexpr unsigned zeroOrStackPointer = 31;

// One decoded load or store. Only the 32-bit ones of a general register are
// carried out; the others are decoded as far as their size, for the message.
struct Access {
    unsigned bits = 0;  // access size; 0 for an exclusive access
    bool load = false;
    bool signExtends = false;  // LDRSW: into an X register, sign-extended
    unsigned rt = 0;           // register loaded or stored
    unsigned rn = 0;           // base register
    uint64_t address = 0;
    bool writeback = false;
    uint64_t newBase = 0;
};

uint64_t generalRegister(const ucontext_t *uc, unsigned n) {
    return n == zeroOrStackPointer ? 0 : uc->uc_mcontext.regs[n];
}

void setGeneralRegister(ucontext_t *uc, unsigned n, uint64_t value) {
    if (n != zeroOrStackPointer) uc->uc_mcontext.regs[n] = value;
}

uint64_t baseRegister(const ucontext_t *uc, unsigned n) {
    return n == zeroOrStackPointer ? uc->uc_mcontext.sp : uc->uc_mcontext.regs[n];
}

void setBaseRegister(ucontext_t *uc, unsigned n, uint64_t value) {
    (n == zeroOrStackPointer ? uc->uc_mcontext.sp : uc->uc_mcontext.regs[n]) = value;
}

int64_t signExtend(uint64_t value, unsigned bits) {
    return static_cast<int64_t>(value << (64 - bits)) >> (64 - bits);
}

// Rm by the register-offset form's option field, shifted by the access size
// when S is set. Options with bit 1 clear are unallocated.
bool extendedOffset(uint32_t insn, const ucontext_t *uc, unsigned sizeLog2, uint64_t *offset) {
    unsigned option = (insn >> 13) & 7;
    uint64_t rm = generalRegister(uc, (insn >> 16) & 31);
    switch (option) {
        case 2:  // UXTW
            rm = static_cast<uint32_t>(rm);
            break;
        case 6:  // SXTW
            rm = static_cast<uint64_t>(signExtend(rm, 32));
            break;
        case 3:  // LSL (UXTX)
        case 7:  // SXTX
            break;
        default:
            return false;
    }
    *offset = rm << (insn & (1u << 12) ? sizeLog2 : 0);
    return true;
}

// Load/store register, V = 0: xx111000 (the imm9 and register forms) and
// xx111001 (unsigned offset). size is bits 31:30, opc bits 23:22.
bool decodeSingleRegister(uint32_t insn, const ucontext_t *uc, Access *access) {
    const unsigned sizeLog2 = insn >> 30;
    const unsigned opc = (insn >> 22) & 3;
    const bool unsignedOffset = insn & (1u << 24);
    const bool registerOffset = !unsignedOffset && (insn & (1u << 21));
    const unsigned kind = (insn >> 10) & 3;
    // Beside the register offset lie the atomics and the pointer-authenticating
    // loads; kind 2 of the imm9 forms is LDTR/STTR, unprivileged, which
    // compilers never emit.
    if (!unsignedOffset && (registerOffset ? kind != 2 : kind == 2)) return false;
    access->bits = 8u << sizeLog2;
    access->load = opc != 0;
    access->rt = insn & 31;
    access->rn = (insn >> 5) & 31;
    // The other sizes are decoded as far as the message needs. Of the words,
    // STR, LDR and LDRSW go on (opc 3 is unallocated).
    if (sizeLog2 != 2) return true;
    if (opc == 3) return false;
    access->signExtends = opc == 2;

    const uint64_t base = baseRegister(uc, access->rn);
    if (unsignedOffset) {  // scaled by the size
        access->address = base + (((insn >> 10) & 0xFFF) << sizeLog2);
        return true;
    }
    if (registerOffset) {
        uint64_t offset;
        if (!extendedOffset(insn, uc, sizeLog2, &offset)) return false;
        access->address = base + offset;
        return true;
    }
    const uint64_t imm9 = static_cast<uint64_t>(signExtend((insn >> 12) & 0x1FF, 9));
    if (kind == 0) {  // LDUR/STUR: unscaled, no writeback
        access->address = base + imm9;
        return true;
    }
    // Post-indexed (1): the access at the base, which then moves; pre-indexed
    // (3): the base moves first. With the loaded or stored register as the
    // base the outcome is UNPREDICTABLE, and assemblers refuse it.
    if (access->rt == access->rn && access->rn != zeroOrStackPointer) return false;
    access->address = kind == 3 ? base + imm9 : base;
    access->writeback = true;
    access->newBase = base + imm9;
    return true;
}

// Load/store pair, V = 0 (opc 00: W registers, 01: LDPSW, 10: X registers):
// sized for the message.
bool decodePair(uint32_t insn, Access *access) {
    access->bits = insn >> 31 ? 128 : 64;
    access->load = insn & (1u << 22);
    return true;
}

// Load/store exclusive (o2 = 0), sized for the message; the ordered forms
// (LDAR, STLR) and compare-and-swap are left undecoded.
bool decodeExclusive(uint32_t insn, Access *access) {
    if (insn & (1u << 23)) return false;
    access->bits = 0;
    access->load = insn & (1u << 22);
    return true;
}

bool decode(uint32_t insn, const ucontext_t *uc, Access *access) {
    const bool simd = insn & (1u << 26);
    if (simd) return false;  // STR S and the like: a SIMD&FP register
    if ((insn & 0x3E000000u) == 0x38000000u) return decodeSingleRegister(insn, uc, access);
    if ((insn & 0x3A000000u) == 0x28000000u) return decodePair(insn, access);
    if ((insn & 0x3F000000u) == 0x08000000u) return decodeExclusive(insn, access);
    return false;
}

void performAccess(const TracedPage &page, const Access &access, ucontext_t *uc) {
    uint32_t word = static_cast<uint32_t>((access.address - page.base) / 4);
    if (access.load) {
        uint32_t value = page.bus->read(word);
        // A W register's load clears the X register's upper half.
        setGeneralRegister(
            uc, access.rt,
            access.signExtends ? static_cast<uint64_t>(signExtend(value, 32)) : value);
    } else {
        page.bus->write(word, static_cast<uint32_t>(generalRegister(uc, access.rt)));
    }
    if (access.writeback) setBaseRegister(uc, access.rn, access.newBase);
    uc->uc_mcontext.pc += 4;
}

}  // namespace

void emulateRegisterAccess(const TracedPage &page, ucontext_t *uc, uintptr_t faultAddress) {
    uint32_t insn = *reinterpret_cast<const uint32_t *>(uc->uc_mcontext.pc);
    Access access;
    // The decoded address must be the one that faulted, or the decoder has
    // misread the instruction and must not act on it.
    bool decoded =
        decode(insn, uc, &access) && (access.bits != 32 || access.address == faultAddress);
    if (!decoded || access.bits != 32 || access.address % 4 != 0) {
        char instruction[24];
        std::snprintf(instruction, sizeof instruction, "A64 0x%08x", insn);
        refuseRegisterAccess({decoded, access.bits, access.load}, faultAddress - page.base,
                             uc->uc_mcontext.pc, instruction);
        return;
    }
    performAccess(page, access, uc);
}

}  // namespace glowsim
