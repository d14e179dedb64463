#include "gpio_block.h"

#include <sys/mman.h>

#include "real.h"

namespace glowsim {

namespace {

constexpr size_t gpioPageSize = 4096;

// Register words of the BCM2835 GPIO block that behave other than memory.
constexpr uint32_t gpfselLast = 5;
constexpr uint32_t gpset0 = 7, gpset1 = 8, gpclr0 = 10, gpclr1 = 11, gplev0 = 13, gplev1 = 14;

}  // namespace

GpioBlock::GpioBlock(const Scenario &scenario, RecordWriter &record, FaultList &faults,
                     StripFeed &feed, RegisterBus &registers)
    : record_(record),
      faults_(faults),
      feed_(feed),
      registers_(registers),
      untraced_(scenario.regsUntraced) {}

// A program may find the block's address from a command line of the
// scenario's own, so the block maps at every board's address.
void *GpioBlock::map(Emulated kind, void *addr, size_t length, int prot, int flags, off_t offset) {
    void *result = MAP_FAILED;
    const Fault *fault = faults_.check(FaultCall::mmap);
    if (fault && fault->error) {
        errno = fault->error;
    } else if (kind != Emulated::mem) {
        errno = ENODEV;
    } else if (!isGpioBlockOfABoard(uint64_t(offset)) || length == 0 || length > gpioPageSize) {
        errno = EINVAL;
    } else {
        result = mapPage(addr, flags);
    }
    if (record_.tracing(traceCalls)) {
        RecordLine line("mmap");
        line.number("offset", offset).unsignedNumber("length", length).number("prot", prot);
        line.number("flags", flags).number("result", result == MAP_FAILED ? -1 : 0);
        line.number("errno", result == MAP_FAILED ? errno : 0);
        record_.emit(line);
    }
    return result;
}

void *GpioBlock::mapPage(void *addr, int flags) {
    int pageFlags = MAP_PRIVATE | MAP_ANONYMOUS | (flags & MAP_FIXED);
    int prot = untraced_ ? PROT_READ | PROT_WRITE : PROT_NONE;
    void *page = GLOWSIM_REAL(mmap)(addr, gpioPageSize, prot, pageFlags, -1, 0);
    if (page == MAP_FAILED || untraced_) return page;
    if (!traceRegisterPage(page, gpioPageSize, &registers_)) {
        int e = errno;
        munmap(page, gpioPageSize);
        errno = e;
        return MAP_FAILED;
    }
    return page;
}

void GpioBlock::recordAccess(char op, uint32_t word, uint32_t value, uint64_t seq) {
    if (!record_.tracing(traceRegs)) return;
    char opText[2] = {op, '\0'};
    RecordLine line("reg");
    line.unsignedNumber("seq", seq).text("op", opText).unsignedNumber("word", word);
    line.unsignedNumber("value", value);
    record_.emit(line);
}

uint32_t GpioBlock::outputsOfFunctionSelects() const {
    uint32_t mask = 0;
    for (uint32_t pin = 0; pin < 32; ++pin) {
        if (((words_[pin / 10] >> (3 * (pin % 10))) & 7) == 1) mask |= 1u << pin;
    }
    return mask;
}

uint32_t GpioBlock::read(uint32_t word) {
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
    recordAccess('r', word, value, seq);
    return value;
}

void GpioBlock::write(uint32_t word, uint32_t value) {
    uint64_t seq = ++seq_;
    recordAccess('w', word, value, seq);
    uint32_t beforeOutputs = outputs_;
    uint32_t beforeLevels = levels();
    if (word <= gpfselLast) {
        words_[word] = value;
        outputs_ = outputsOfFunctionSelects();
        if (outputs_ & ~beforeOutputs) feed_.pinsBecameOutputs(outputs_ & ~beforeOutputs);
    } else if (word == gpset0) {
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

}  // namespace glowsim
