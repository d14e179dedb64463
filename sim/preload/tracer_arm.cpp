// The register tracer for 32-bit ARM: the decoder behind the emulating
// tracer's fault handler (tracer_emulation.cpp). ARM has no single-step flag a
// user program can set, so every traced access is carried out here.
//
// Register accesses are volatile 32-bit words, which compilers turn into the
// plain LDR and STR forms (immediate or register offset, with or without
// writeback), in ARM or in Thumb-2 code. Those are decoded here. Anything else
// that touches the page (a byte, halfword, doubleword or exclusive access)
// would not reach the board's registers as one 32-bit access either, and is
// a crash with a message naming the access and the instruction.
#include <ucontext.h>

#include <cstdint>
#include <cstdio>

#include "tracer_emulation.h"

#if !defined(__arm__)
#error "tracer_arm.cpp is the 32-bit ARM tracer; other processors have their own file"
#endif

namespace glowsim {
namespace {

constexpr unsigned pcRegister = 15;
constexpr uint32_t thumbStateBit = 1u << 5;  // CPSR.T
constexpr uint32_t carryFlag = 1u << 29;     // CPSR.C

// One decoded load or store. Only 32-bit single-register ones are carried out;
// the others are decoded as far as their size, for the message.
struct Access {
    unsigned bits = 0;  // access size; 0 for an exclusive access
    bool load = false;
    unsigned rt = 0;  // register loaded or stored
    unsigned rn = 0;  // base register
    uint32_t address = 0;
    bool writeback = false;
    uint32_t newBase = 0;
    unsigned length = 0;  // bytes of the instruction
};

// r0..r15 lie one after the other in the signal context, from arm_r0 to arm_pc.
unsigned long &coreRegister(ucontext_t *uc, unsigned n) { return (&uc->uc_mcontext.arm_r0)[n]; }

// Address arithmetic shared by every addressing mode: P selects whether the
// offset applies before the access (pre-indexed) or only to the written-back
// base (post-indexed); W asks for the base to be updated when pre-indexed.
void applyAddressing(Access *access, uint32_t base, uint32_t offset, bool add, bool preIndexed,
                     bool writeback) {
    uint32_t offsetBase = add ? base + offset : base - offset;
    access->address = preIndexed ? offsetBase : base;
    access->writeback = !preIndexed || writeback;
    access->newBase = offsetBase;
}

uint32_t shiftByImmediate(uint32_t value, unsigned type, unsigned amount, bool carry) {
    switch (type) {
        case 0:  // LSL
            return value << amount;
        case 1:  // LSR; 0 encodes 32
            return amount == 0 ? 0 : value >> amount;
        case 2:  // ASR; 0 encodes 32
            return amount == 0 ? (value & 0x80000000u ? 0xFFFFFFFFu : 0)
                               : static_cast<uint32_t>(static_cast<int32_t>(value) >> amount);
        default:  // ROR; 0 encodes RRX
            return amount == 0 ? (value >> 1) | (carry ? 0x80000000u : 0)
                               : (value >> amount) | (value << (32 - amount));
    }
}

// A32 LDRH/STRH/LDRSB/LDRSH/LDRD/STRD: sized for the message only.
bool decodeArmExtraLoadStore(uint32_t insn, Access *access) {
    unsigned op2 = (insn >> 5) & 3;
    bool l = insn & (1u << 20);
    // op2 01: LDRH/STRH; 10: LDRSB (L) or LDRD; 11: LDRSH (L) or STRD.
    access->bits = op2 == 1 ? 16 : l ? (op2 == 2 ? 8 : 16) : 64;
    access->load = l || op2 == 2;
    return true;
}

// A32 LDR/STR/LDRB/STRB, immediate or shifted-register offset.
bool decodeArm(uint32_t insn, ucontext_t *uc, Access *access) {
    access->length = 4;
    if ((insn & 0x0E000090u) == 0x00000090u && (insn & 0x60u) != 0)
        return decodeArmExtraLoadStore(insn, access);
    bool registerOffset = insn & (1u << 25);
    if ((insn & 0x0C000000u) != 0x04000000u || (registerOffset && (insn & 0x10u))) return false;

    access->load = insn & (1u << 20);
    access->bits = insn & (1u << 22) ? 8 : 32;
    access->rn = (insn >> 16) & 0xF;
    access->rt = (insn >> 12) & 0xF;
    if (access->rn == pcRegister || access->rt == pcRegister) return false;

    uint32_t offset = insn & 0xFFF;
    if (registerOffset) {
        unsigned rm = insn & 0xF;
        if (rm == pcRegister) return false;
        bool carry = uc->uc_mcontext.arm_cpsr & carryFlag;
        offset = shiftByImmediate(coreRegister(uc, rm), (insn >> 5) & 3, (insn >> 7) & 0x1F, carry);
    }
    applyAddressing(access, coreRegister(uc, access->rn), offset, insn & (1u << 23),
                    insn & (1u << 24), insn & (1u << 21));
    return true;
}

// T16 LDR/STR with a 5-bit immediate or a register offset, and their byte
// and halfword siblings.
bool decodeThumb16(uint16_t insn, ucontext_t *uc, Access *access) {
    access->length = 2;
    access->rt = insn & 7;
    access->rn = (insn >> 3) & 7;
    uint32_t base = coreRegister(uc, access->rn);
    unsigned imm5 = (insn >> 6) & 0x1F;
    switch (insn >> 12) {
        case 0x5: {  // register offset: STR STRH STRB LDRSB LDR LDRH LDRB LDRSH
            static const unsigned bits[8] = {32, 16, 8, 8, 32, 16, 8, 16};
            unsigned opcode = (insn >> 9) & 7;
            access->load = opcode >= 3;
            access->bits = bits[opcode];
            access->address = base + coreRegister(uc, (insn >> 6) & 7);
            return true;
        }
        case 0x6:
            access->bits = 32;
            access->address = base + imm5 * 4;
            break;
        case 0x7:
            access->bits = 8;
            access->address = base + imm5;
            break;
        case 0x8:
            access->bits = 16;
            access->address = base + imm5 * 2;
            break;
        default:
            return false;
    }
    access->load = insn & (1u << 11);
    return true;
}

// T32 LDRD/STRD (P or W set) and LDREX/STREX (neither): sized for the message.
bool decodeThumb32Dual(uint16_t first, Access *access) {
    access->load = first & 0x0010;
    access->bits = first & 0x0120 ? 64 : 0;
    return true;
}

// T32 single loads and stores: 1111 100S xxxL. Bit 7 of the first halfword
// selects a 12-bit positive immediate; otherwise the second halfword holds an
// 8-bit immediate with P/U/W, or a register shifted left by 0..3.
bool decodeThumb32(uint16_t first, uint16_t second, ucontext_t *uc, Access *access) {
    access->length = 4;
    if ((first & 0xFE40) == 0xE840) return decodeThumb32Dual(first, access);
    if ((first & 0xFE00) != 0xF800) return false;
    static const unsigned bits[4] = {8, 16, 32, 0};
    access->bits = bits[(first >> 5) & 3];
    bool signExtends = first & 0x0100;  // LDRSB and LDRSH; there is no signed word load
    if (signExtends && access->bits == 32) return false;
    access->load = first & 0x0010;
    access->rn = first & 0xF;
    access->rt = second >> 12;
    if (access->rn == pcRegister || access->rt == pcRegister) return false;
    uint32_t base = coreRegister(uc, access->rn);

    if (first & 0x0080) {
        applyAddressing(access, base, second & 0xFFF, true, true, false);
    } else if (second & 0x0800) {
        applyAddressing(access, base, second & 0xFF, second & 0x0200, second & 0x0400,
                        second & 0x0100);
    } else if ((second & 0x0FC0) == 0) {
        unsigned rm = second & 0xF;
        if (rm == pcRegister) return false;
        applyAddressing(access, base, coreRegister(uc, rm) << ((second >> 4) & 3), true, true,
                        false);
    } else {
        return false;
    }
    return true;
}

bool isThumb(ucontext_t *uc) { return uc->uc_mcontext.arm_cpsr & thumbStateBit; }

bool decodeFaultingInstruction(ucontext_t *uc, Access *access, uint32_t *encoding) {
    uintptr_t pc = uc->uc_mcontext.arm_pc;
    if (!isThumb(uc)) {
        *encoding = *reinterpret_cast<const uint32_t *>(pc);
        return decodeArm(*encoding, uc, access);
    }
    const uint16_t *halfwords = reinterpret_cast<const uint16_t *>(pc);
    if ((halfwords[0] >> 11) < 0x1D) {
        *encoding = halfwords[0];
        return decodeThumb16(halfwords[0], uc, access);
    }
    *encoding = (uint32_t{halfwords[0]} << 16) | halfwords[1];
    return decodeThumb32(halfwords[0], halfwords[1], uc, access);
}

// Skipping an instruction inside a Thumb IT block must also consume its slot
// of the IT state (CPSR bits 15:10 and 26:25), or the instructions after it
// would run under the wrong conditions.
void advanceItState(ucontext_t *uc) {
    uint32_t cpsr = uc->uc_mcontext.arm_cpsr;
    uint32_t it = ((cpsr >> 8) & 0xFC) | ((cpsr >> 25) & 3);
    if (it == 0) return;
    it = (it & 7) == 0 ? 0 : (it & 0xE0) | ((it << 1) & 0x1F);
    cpsr &= ~((0x3Fu << 10) | (3u << 25));
    cpsr |= ((it & 0xFC) << 8) | ((it & 3) << 25);
    uc->uc_mcontext.arm_cpsr = cpsr;
}

// An access that is not one aligned 32-bit load or store.
void refuseAccess(const Access &access, bool decoded, uintptr_t offset, uint32_t encoding,
                  ucontext_t *uc) {
    char instruction[24];
    std::snprintf(instruction, sizeof instruction, "%s 0x%0*x", isThumb(uc) ? "Thumb" : "ARM",
                  encoding > 0xFFFF || !isThumb(uc) ? 8 : 4, encoding);
    refuseRegisterAccess({decoded, access.bits, access.load}, offset, uc->uc_mcontext.arm_pc,
                         instruction);
}

void performAccess(const TracedPage &page, const Access &access, ucontext_t *uc) {
    uint32_t word = (access.address - page.base) / 4;
    if (access.load)
        coreRegister(uc, access.rt) = page.bus->read(word);
    else
        page.bus->write(word, static_cast<uint32_t>(coreRegister(uc, access.rt)));
    if (access.writeback) coreRegister(uc, access.rn) = access.newBase;
    uc->uc_mcontext.arm_pc += access.length;
    if (isThumb(uc)) advanceItState(uc);
}

}  // namespace

void emulateRegisterAccess(const TracedPage &page, ucontext_t *uc, uintptr_t faultAddress) {
    Access access;
    uint32_t encoding = 0;
    // The decoded address must be the one that faulted, or the decoder has
    // misread the instruction and must not act on it.
    bool decoded = decodeFaultingInstruction(uc, &access, &encoding) &&
                   (access.bits != 32 || access.address == faultAddress);
    if (!decoded || access.bits != 32 || access.address % 4 != 0) {
        refuseAccess(access, decoded, faultAddress - page.base, encoding, uc);
        return;
    }
    performAccess(page, access, uc);
}

}  // namespace glowsim
