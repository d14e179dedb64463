// The register tracer on x86-64. The page stays PROT_NONE, so each access
// faults. The moves that compilers emit for volatile 32-bit words (89 /r
// stores, 8B /r loads and C7 /0 immediate stores, with any memory operand
// but a RIP-relative one) are decoded in the SIGSEGV handler and performed on
// the emulated block in the instruction's place: the handler writes the
// loaded register or takes the stored value from the signal context and moves
// the instruction pointer past it, and the page is never opened. One signal
// per access, as cheap as a signal gets.
//
// Any other form takes the general road, one single step: the handler learns
// from the page-fault error code whether the access reads or writes, opens
// the page and sets the trap flag; the access then runs as one single step,
// and the SIGTRAP that follows closes the page again. A read gets its value
// from the bus before the step; a write reaches the bus after it, with the
// value the program stored.
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "real.h"
#include "tracer.h"

#if !defined(__x86_64__)
#error "tracer_x86_64.cpp is the x86-64 tracer; other processors have their own file"
#endif

namespace glowsim {

namespace {

constexpr greg_t trapFlag = 0x100;  // EFLAGS.TF
constexpr greg_t pageFaultWrite = 2;

struct TracedPage {
    uintptr_t start;
    size_t size;
    RegisterBus *bus;
};

constexpr int maxPages = 8;
TracedPage pages[maxPages];
std::atomic<int> pageCount{0};

struct PendingStep {
    const TracedPage *page;
    uint32_t word;
    bool storesValue;   // the step's value goes to the bus afterwards
    bool compareAfter;  // it does if the step changed the word
    uint32_t loaded;    // what a reading step found in the word
    bool active;
};
__thread PendingStep step __attribute__((tls_model("initial-exec")));

struct sigaction previousSegv, previousTrap;
std::atomic<unsigned long long> steppedAccesses{0};

const TracedPage *pageOf(uintptr_t addr) {
    int count = pageCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) {
        if (addr >= pages[i].start && addr - pages[i].start < pages[i].size) return &pages[i];
    }
    return nullptr;
}

void appendHex(char *out, uintptr_t value) {
    char digits[2 + 2 * sizeof value + 1];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value & 15];
        value >>= 4;
    } while (value);
    size_t at = strlen(out);
    out[at++] = '0';
    out[at++] = 'x';
    while (n) out[at++] = digits[--n];
    out[at] = '\0';
}

// A signal that is not the tracer's goes to the handler the program had, or
// ends the process as it would have without the simulator.
void passOn(int sig, siginfo_t *info, void *context, const struct sigaction &previous,
            const char *why) {
    if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
        previous.sa_sigaction(sig, info, context);
        return;
    }
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler != SIG_DFL &&
        previous.sa_handler != SIG_IGN) {
        previous.sa_handler(sig);
        return;
    }
    writeToStderr(why);
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, nullptr);
    raise(sig);
}

enum class Access { load, store, readModifyWrite };

// Only aligned 32-bit accesses reach the registers on the real bus. The
// instruction is decoded just far enough to tell its operand size and whether
// it stores without reading.
struct Decoded {
    int bytes;  // operand size; 0 for instructions the tracer cannot follow
    Access access;
};

// Moves between memory and a vector register, legacy (0F map, with its
// mandatory prefix) or VEX encoded alike: movd/movq, movss and movnti.
Decoded decodeVectorMove(uint8_t op, bool p66, bool pF3, bool wide) {
    int gpr = wide ? 8 : 4;
    if (p66 && op == 0x7E) return {gpr, Access::store};           // movd r/m32, xmm
    if (p66 && op == 0x6E) return {gpr, Access::load};            // movd xmm, r/m32
    if (pF3 && op == 0x7E) return {8, Access::load};              // movq xmm, m64
    if (p66 && op == 0xD6) return {8, Access::store};             // movq m64, xmm
    if (pF3 && op == 0x11) return {4, Access::store};             // movss m32, xmm
    if (pF3 && op == 0x10) return {4, Access::load};              // movss xmm, m32
    if (!p66 && !pF3 && op == 0xC3) return {gpr, Access::store};  // movnti
    return {0, Access::readModifyWrite};
}

Decoded decodeAccess(const uint8_t *ip) {
    bool p66 = false, pF3 = false;
    for (int i = 0; i < 14; ++i, ++ip) {
        uint8_t b = *ip;
        if (b == 0x66) {
            p66 = true;
        } else if (b == 0xF3) {
            pF3 = true;
        } else if (b == 0xF0 || b == 0xF2 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0x26 ||
                   b == 0x64 || b == 0x65 || b == 0x67) {
        } else {
            break;
        }
    }
    if (*ip == 0xC5) {  // two-byte VEX: map 0F, W0
        uint8_t pp = ip[1] & 3;
        return decodeVectorMove(ip[2], pp == 1, pp == 2, false);
    }
    if (*ip == 0xC4) {  // three-byte VEX
        if ((ip[1] & 0x1F) != 1) return {0, Access::readModifyWrite};
        uint8_t pp = ip[2] & 3;
        return decodeVectorMove(ip[3], pp == 1, pp == 2, (ip[2] & 0x80) != 0);
    }
    bool rexW = false;
    if ((*ip & 0xF0) == 0x40) {
        rexW = (*ip & 8) != 0;
        ++ip;
    }
    int bytes = rexW ? 8 : p66 ? 2 : 4;
    uint8_t op = *ip;
    const Access rw = Access::readModifyWrite;
    if (op == 0x0F) {
        uint8_t op2 = ip[1];
        if (op2 == 0xB6 || op2 == 0xBE) return {1, Access::load};
        if (op2 == 0xB7 || op2 == 0xBF) return {2, Access::load};
        return decodeVectorMove(op2, p66, pF3, rexW);
    }
    if (op == 0x62) return {0, rw};  // EVEX
    if (op == 0x88 || op == 0xC6 || op == 0xA2) return {1, Access::store};
    if (op == 0x8A || op == 0xA0) return {1, Access::load};
    if (op == 0x80 || op == 0x84 || op == 0x86 || op == 0xF6 || op == 0xFE ||
        (op < 0x40 && (op & 7) < 4 && !(op & 1))) {
        return {1, rw};
    }
    if (op == 0x89 || op == 0xC7 || op == 0xA3) return {bytes, Access::store};
    if (op == 0x8B || op == 0xA1) return {bytes, Access::load};
    return {bytes, rw};
}

// The signal context's general registers by their number in an encoding,
// with the REX bit as bit 3.
constexpr int contextRegister[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP,
                                     REG_RSI, REG_RDI, REG_R8,  REG_R9,  REG_R10, REG_R11,
                                     REG_R12, REG_R13, REG_R14, REG_R15};

uint32_t littleEndian32(const uint8_t *p) {
    uint32_t value;
    memcpy(&value, p, sizeof value);
    return value;
}

// A 32-bit move between memory and a general register or an immediate.
struct Move {
    enum Kind { load, store, storeImmediate } kind;
    int reg;  // contextRegister of the register loaded or stored
    uint32_t immediate;
    uintptr_t address;
    unsigned length;  // bytes of the instruction
};

// The memory operand of a ModRM byte at `p`, with its SIB byte and
// displacement; the address is that of the registers in `gregs`. Returns the
// byte after the operand, or nullptr for a RIP-relative operand.
const uint8_t *decodeMemoryOperand(const uint8_t *p, uint8_t rex, const greg_t *gregs,
                                   uintptr_t *address) {
    const unsigned mod = *p >> 6, rm = *p & 7;
    ++p;
    uintptr_t at = 0;
    if (rm == 4) {
        const uint8_t sib = *p++;
        const unsigned index = ((sib >> 3) & 7) | (rex & 2) << 2;  // REX.X
        const unsigned base = (sib & 7) | (rex & 1) << 3;          // REX.B
        if (index != 4) at = uintptr_t(gregs[contextRegister[index]]) << (sib >> 6);
        if ((sib & 7) == 5 && mod == 0) {  // no base, a 32-bit displacement
            at += uintptr_t(int64_t(int32_t(littleEndian32(p))));
            p += 4;
        } else {
            at += uintptr_t(gregs[contextRegister[base]]);
        }
    } else if (rm == 5 && mod == 0) {
        return nullptr;
    } else {
        at = uintptr_t(gregs[contextRegister[rm | (rex & 1) << 3]]);
    }
    if (mod == 1) {
        at += uintptr_t(int64_t(int8_t(*p)));
        p += 1;
    } else if (mod == 2) {
        at += uintptr_t(int64_t(int32_t(littleEndian32(p))));
        p += 4;
    }
    *address = at;
    return p;
}

// Decodes the forms named at the top of this file: an optional REX prefix
// without W, then 89, 8B or C7 /0 with a memory operand. False for anything
// else, prefixes included, which then goes the general road.
bool decodeMove(const uint8_t *ip, const greg_t *gregs, Move *move) {
    const uint8_t *p = ip;
    const uint8_t rex = (*p & 0xF0) == 0x40 ? *p++ : 0;
    if (rex & 8) return false;  // REX.W: 64 bits
    const uint8_t op = *p++;
    if (op != 0x89 && op != 0x8B && op != 0xC7) return false;
    const unsigned reg = (*p >> 3) & 7;
    if ((*p >> 6) == 3 || (op == 0xC7 && reg != 0)) return false;
    p = decodeMemoryOperand(p, rex, gregs, &move->address);
    if (p == nullptr) return false;
    move->kind = op == 0x8B ? Move::load : op == 0x89 ? Move::store : Move::storeImmediate;
    move->reg = contextRegister[reg | (rex & 4) << 1];  // REX.R
    move->immediate = 0;
    if (move->kind == Move::storeImmediate) {
        move->immediate = littleEndian32(p);
        p += 4;
    }
    move->length = unsigned(p - ip);
    return true;
}

void performMove(const TracedPage &page, const Move &move, greg_t *gregs) {
    const uint32_t word = uint32_t((move.address - page.start) / 4);
    switch (move.kind) {
        case Move::load:
            // A 32-bit load clears the upper half of its register.
            gregs[move.reg] = greg_t(page.bus->read(word));
            break;
        case Move::store:
            page.bus->write(word, uint32_t(gregs[move.reg]));
            break;
        case Move::storeImmediate:
            page.bus->write(word, move.immediate);
            break;
    }
    gregs[REG_RIP] += move.length;
}

void refuseAccess(const uint8_t *ip, uintptr_t offset, int bytes, bool write, int sig,
                  siginfo_t *info, void *context) {
    char text[300] = "glowsim: ";
    strcat(text, bytes == 0   ? "an access the register tracer cannot follow"
                 : bytes == 1 ? "an 8-bit"
                 : bytes == 2 ? "a 16-bit"
                 : bytes == 8 ? "a 64-bit"
                              : "an unaligned 32-bit");
    strcat(text, write ? " write" : " read");
    strcat(text, " at GPIO block offset ");
    appendHex(text, offset);
    strcat(text, " by the instruction at ");
    appendHex(text, reinterpret_cast<uintptr_t>(ip));
    strcat(text, " (bytes");
    for (int i = 0; i < 6; ++i) {
        char byte[4] = {' ', "0123456789abcdef"[ip[i] >> 4], "0123456789abcdef"[ip[i] & 15], 0};
        strcat(text, byte);
    }
    strcat(text, "); the registers take only aligned 32-bit accesses\n");
    struct sigaction none;
    memset(&none, 0, sizeof none);
    passOn(sig, info, context, none, text);
}

void onSegv(int sig, siginfo_t *info, void *context) {
    ErrnoGuard keepErrno;
    uintptr_t addr = reinterpret_cast<uintptr_t>(info->si_addr);
    const TracedPage *page = info->si_code > 0 ? pageOf(addr) : nullptr;
    if (page == nullptr || step.active) {
        char text[200] = "glowsim: segmentation fault at address ";
        appendHex(text, addr);
        strcat(text, ", outside the emulated GPIO registers: a real crash of the program\n");
        passOn(sig, info, context, previousSegv, text);
        return;
    }
    auto *uc = static_cast<ucontext_t *>(context);
    greg_t *gregs = uc->uc_mcontext.gregs;
    bool write = (gregs[REG_ERR] & pageFaultWrite) != 0;
    uintptr_t offset = addr - page->start;
    const uint8_t *ip = reinterpret_cast<const uint8_t *>(gregs[REG_RIP]);
    // The decoded address must be the one that faulted, or the decoder has
    // misread the instruction and must leave it to the general road, which
    // also refuses an unaligned move.
    Move move;
    if (offset % 4 == 0 && decodeMove(ip, gregs, &move) && move.address == addr) {
        performMove(*page, move, gregs);
        return;
    }
    Decoded d = decodeAccess(ip);
    if (d.bytes != 4 || offset % 4 != 0) {
        refuseAccess(ip, offset, d.bytes == 4 ? 5 : d.bytes, write, sig, info, context);
        return;
    }
    uint32_t word = uint32_t(offset / 4);
    volatile uint32_t *regs = reinterpret_cast<volatile uint32_t *>(page->start);
    mprotect(reinterpret_cast<void *>(page->start), page->size, PROT_READ | PROT_WRITE);
    if (d.access != Access::store) regs[word] = page->bus->read(word);
    step.page = page;
    step.word = word;
    // An instruction that reads and writes memory may fault as a read; then
    // only a changed word tells that it wrote.
    step.storesValue = d.access == Access::store || (d.access == Access::readModifyWrite && write);
    step.compareAfter = d.access == Access::readModifyWrite && !write;
    step.loaded = regs[word];
    step.active = true;
    steppedAccesses.fetch_add(1, std::memory_order_relaxed);
    gregs[REG_EFL] |= trapFlag;
}

void onTrap(int sig, siginfo_t *info, void *context) {
    ErrnoGuard keepErrno;
    if (!step.active || info->si_code != TRAP_TRACE) {
        passOn(sig, info, context, previousTrap,
               "glowsim: a trace/breakpoint trap that is not the register tracer's: a real "
               "trap of the program\n");
        return;
    }
    step.active = false;
    auto *uc = static_cast<ucontext_t *>(context);
    uc->uc_mcontext.gregs[REG_EFL] &= ~trapFlag;
    const TracedPage *page = step.page;
    volatile uint32_t *regs = reinterpret_cast<volatile uint32_t *>(page->start);
    uint32_t value = regs[step.word];
    mprotect(reinterpret_cast<void *>(page->start), page->size, PROT_NONE);
    if (step.storesValue || (step.compareAfter && value != step.loaded)) {
        page->bus->write(step.word, value);
    }
}

bool installHandlers() {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sa.sa_sigaction = onSegv;
    if (sigaction(SIGSEGV, &sa, &previousSegv) != 0) return false;
    sa.sa_sigaction = onTrap;
    if (sigaction(SIGTRAP, &sa, &previousTrap) != 0) return false;
    return true;
}

}  // namespace

unsigned long long steppedRegisterAccesses() {
    return steppedAccesses.load(std::memory_order_relaxed);
}

bool traceRegisterPage(void *page, size_t pageSize, RegisterBus *bus) {
    static bool installed = false;
    int count = pageCount.load();
    if (count == maxPages) {
        errno = ENOMEM;
        return false;
    }
    if (!installed) {
        if (!installHandlers()) return false;
        installed = true;
    }
    if (mprotect(page, pageSize, PROT_NONE) != 0) return false;
    pages[count] = TracedPage{reinterpret_cast<uintptr_t>(page), pageSize, bus};
    pageCount.store(count + 1, std::memory_order_release);
    return true;
}

}  // namespace glowsim
