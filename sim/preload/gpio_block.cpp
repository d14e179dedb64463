/*
 * Stands in for the GPIO registers that a program maps through /dev/mem or /dev/gpiomem. An mmap
 * is first sorted by offset and length into the register block, plain memory or a refusal; a
 * mapped block is a register window whose accesses, unless untraced, come back as readRegister and
 * writeRegister. Pin levels are not stored but derived from the latch and the output mask, so a
 * write that may change either hands the feed the levels before and after it. GpioMemory has no
 * registers of its own and shares the GpioBlock's, which must outlive it.
 */
#include "gpio_block.h"

#include <sys/mman.h>

#include <cstdio>

#include "real.h"
#include "register_window.h"

namespace glowsim {

namespace {

// Register words of the BCM2835 GPIO block that behave other than memory.
constexpr uint32_t gpfselLast = 5;
// These are indexes of 32-bit words, not byte offsets: word 7 lies at byte 0x1c of the block.
constexpr uint32_t gpset0 = 7, gpset1 = 8, gpclr0 = 10, gpclr1 = 11, gplev0 = 13, gplev1 = 14;

}  // namespace

GpioBlock::GpioBlock(const Scenario &scenario, RecordWriter &record, FaultList &faults,
                     CallWaits &waits, StripFeed &feed, RegisterBus &registers)
    : DeviceNode("/dev/mem", record, faults, waits),
      feed_(feed),
      registers_(registers),
      board_(scenario.board),
      untraced_(scenario.regsUntraced) {}

// What a mapping of /dev/mem at `offset` reaches; unnamed boards keep their
// old rule, the GPIO block at either BCM283x address and nothing else.
GpioBlock::Reach GpioBlock::reachOf(uint64_t offset, size_t length) const {
    // Without a board there is no memory map to consult, so only a length of 1 to 4096 bytes at a
    // known block address is accepted.
    if (!board_) {
        bool block = isGpioBlockOfAnUnnamedBoard(offset) && length > 0 && length <= pageSize;
        return block ? Reach::block : Reach::refused;
    }
    if (length == 0 || offset % pageSize != 0) return Reach::refused;
    // A board whose gpioBlock is 0 has no such block, and its offset 0 is then judged by what
    // backs it, like any other.
    if (board_->gpioBlock && offset == board_->gpioBlock) {
        return length <= pageSize ? Reach::block : Reach::refused;
    }
    // The start alone decides the kind; a long mapping is not checked for running into another
    // region.
    switch (backingAt(*board_, offset)) {
        case Backing::ram:
            return Reach::ram;
        case Backing::peripherals:
            return Reach::otherPeripherals;
        default:
            return Reach::unbacked;
    }
}

// An injected fault comes before the checks, so it leaves reach at refused. The call is recorded
// whether it worked or not, and a mapping outside the block adds an error line after it.
void *GpioBlock::mmap(int fd, void *addr, size_t length, int prot, int flags, uint64_t offset) {
    void *result = MAP_FAILED;
    const Fault *fault = faults_.check(FaultCall::mmap);
    Reach reach = Reach::refused;
    if (fault && fault->error) {
        errno = fault->error;
    } else if ((reach = reachOf(offset, length)) == Reach::refused) {
        errno = EINVAL;
    } else if (reach == Reach::block) {
        result = mapBlock(addr, flags);
    } else {
        result = mapPlainMemory(addr, length, prot, flags);
    }
    recordMmap(fd, offset, length, prot, flags, result);
    if (result != MAP_FAILED && reach != Reach::block) recordStrayMapping(reach, offset);
    return result;
}

// The buffer is ignored and the full count reported, unless a fault carries an error.
ssize_t GpioBlock::write(int fd, const void *, size_t count) {
    const Fault *fault = holdIfHeld(faults_.check(FaultCall::write));
    ssize_t result = ssize_t(count);
    if (fault && fault->error) {
        errno = fault->error;
        result = -1;
    }
    recordReadOrWrite("write", traceCalls, fd, count, result);
    return result;
}

ssize_t GpioBlock::read(int fd, void *, size_t count) {
    recordReadOrWrite("read", traceCalls, fd, count, 0);
    return 0;
}

// 32-bit Raspberry Pi kernels leave STRICT_DEVMEM off, so /dev/mem maps any
// page, RAM too: what the program writes there lands in memory no device
// reads, and the strip sees none of it.
void *GpioBlock::mapPlainMemory(void *addr, size_t length, int prot, int flags) {
    // The mapping is anonymous, so the program's own sharing flags are dropped; MAP_FIXED is kept
    // because the caller then relies on the address.
    int pageFlags = MAP_PRIVATE | MAP_ANONYMOUS | (flags & MAP_FIXED);
    return GLOWSIM_REAL(mmap)(addr, length, prot, pageFlags, -1, 0);
}

// Recorded whatever the trace: the program believes it holds the GPIO block.
void GpioBlock::recordStrayMapping(Reach reach, uint64_t offset) {
    const char *kind = "unbacked_mapped", *what = "which nothing backs on this board";
    if (reach == Reach::ram) {
        kind = "ram_mapped";
        what = "which is RAM on this board";
    } else if (reach == Reach::otherPeripherals) {
        kind = "unemulated_mapped";
        what = "a peripheral other than the GPIO block, which the simulator does not emulate";
    }
    char text[160];
    std::snprintf(text, sizeof text, "/dev/mem mapped at 0x%llx, %s", (unsigned long long)offset,
                  what);
    RecordLine line("error");
    line.text("kind", kind).unsignedNumber("offset", offset).text("text", text);
    record_.emit(line);
}

void *GpioBlock::mapBlock(void *addr, int flags) {
    return mapRegisterWindow(addr, flags, pageSize, untraced_, &registers_);
}

// Each function select word holds ten pins of three bits, and the value 1 means output. Pin 18 is
// in word 1 at bits 24 to 26, so 1 << 24 there sets bit 18 of the mask. Other functions leave a
// pin out.
uint32_t GpioBlock::outputsOfFunctionSelects() const {
    uint32_t mask = 0;
    for (uint32_t pin = 0; pin < 32; ++pin) {
        if (((words_[pin / 10] >> (3 * (pin % 10))) & 7) == 1) mask |= 1u << pin;
    }
    return mask;
}

// Reads and writes draw on one sequence counter, which places them in a single order. Set and
// clear registers hold nothing to read back and give 0.
uint32_t GpioBlock::readRegister(uint32_t word) {
    uint64_t seq = ++seq_;
    uint32_t value;
    switch (word) {
        case gpset0:
        case gpset1:
        case gpclr0:
        case gpclr1:
        case gplev1:
            value = 0;
            break;
        case gplev0:
            value = levels();
            break;
        default:
            value = word < 64 ? words_[word] : 0;
            break;
    }
    recordRegisterAccess(record_, 'r', word, value, seq);
    return value;
}

void GpioBlock::writeRegister(uint32_t word, uint32_t value) {
    uint64_t seq = ++seq_;
    recordRegisterAccess(record_, 'w', word, value, seq);
    uint32_t beforeOutputs = outputs_;
    uint32_t beforeLevels = levels();
    if (word <= gpfselLast) {
        words_[word] = value;
        outputs_ = outputsOfFunctionSelects();
        // The feed hears of new outputs before it hears of their levels. Only pins that were not
        // outputs before are named: going from 0x1 to 0x5 reports 0x4.
        if (outputs_ & ~beforeOutputs) feed_.pinsBecameOutputs(outputs_ & ~beforeOutputs);
    } else if (word == gpset0) {
        // The latch keeps the bit even for a pin that is not yet an output; such a pin goes high
        // later, when its function select makes it one.
        latch_ |= value;
    } else if (word == gpclr0) {
        latch_ &= ~value;
    } else if (word == gplev0 || word == gplev1 || word == gpset1 || word == gpclr1) {
        return;  // read-only, or pins beyond the 32 that the strip can hang on
    } else if (word < 64) {
        words_[word] = value;
        return;
    }
    feed_.pinLevelsChanged(beforeLevels, levels(), seq);
}

GpioMemory::GpioMemory(RecordWriter &record, FaultList &faults, CallWaits &waits, GpioBlock &block)
    : DeviceNode("/dev/gpiomem", record, faults, waits), block_(block) {}

// The length must be exactly one page; the offset is recorded but has no say in what is mapped.
void *GpioMemory::mmap(int fd, void *addr, size_t length, int prot, int flags, uint64_t offset) {
    void *result = MAP_FAILED;
    const Fault *fault = faults_.check(FaultCall::mmap);
    if (fault && fault->error) {
        errno = fault->error;
    } else if (length != GpioBlock::pageSize) {
        errno = EINVAL;
    } else {
        result = block_.mapBlock(addr, flags);
    }
    recordMmap(fd, offset, length, prot, flags, result);
    return result;
}

}  // namespace glowsim
