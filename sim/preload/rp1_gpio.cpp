#include "rp1_gpio.h"

#include <sys/mman.h>

#include <cerrno>

#include "register_window.h"

namespace glowsim {

namespace {

// The blocks' places in the window, and a bank's aliases: a write to a
// register's address plus one of these flips, sets or clears just the bits
// written.
constexpr uint32_t ioBank0 = 0x00000, sysRioBank0 = 0x10000, padsBank0 = 0x20000;
constexpr uint32_t aliasBits = 0x3000;
constexpr uint32_t xorAlias = 0x1000, setAlias = 0x2000, clearAlias = 0x3000;

// Bank 0 holds the header's GPIO 0 to 27.
constexpr unsigned bank0Pins = 28;
constexpr uint32_t funcselMask = 0x1F, funcselSysRio = 5, funcselNull = 0x1F;
constexpr uint32_t padInputEnable = 1u << 6, padOutputDisable = 1u << 7;
constexpr uint32_t padPullDown = 1u << 2, padSchmitt = 1u << 1, padDrive4mA = 1u << 4;

// How the pins start: with no function, their pads' outputs disabled and
// their inputs off, so that a program that leaves out a step of the set-up
// drives no pin. (No reset values are known for RP1; these are the
// simulator's.)
constexpr uint32_t initialPad = padOutputDisable | padDrive4mA | padPullDown | padSchmitt;

uint32_t statusOf(unsigned pin) { return ioBank0 + 8 * pin; }
uint32_t controlOf(unsigned pin) { return ioBank0 + 8 * pin + 4; }
uint32_t padOf(unsigned pin) { return padsBank0 + 4 + 4 * pin; }

bool isStatus(uint32_t offset) {
    return offset >= ioBank0 && offset < statusOf(bank0Pins) && offset % 8 == 0;
}

}  // namespace

Rp1Gpio::Rp1Gpio(const Scenario &scenario, RecordWriter &record, FaultList &faults,
                 CallWaits &waits, StripFeed &feed, RegisterBus &registers)
    : DeviceNode("/dev/gpiomem0", record, faults, waits),
      feed_(feed),
      registers_(registers),
      untraced_(scenario.regsUntraced) {
    for (unsigned pin = 0; pin < bank0Pins; ++pin) {
        storage(controlOf(pin)) = funcselNull;
        storage(padOf(pin)) = initialPad;
    }
}

void *Rp1Gpio::mmap(int fd, void *addr, size_t length, int prot, int flags, uint64_t offset) {
    void *result = MAP_FAILED;
    const Fault *fault = faults_.check(FaultCall::mmap);
    if (fault && fault->error) {
        errno = fault->error;
    } else if (length != windowBytes) {
        // Shorter, as the driver refuses it; longer, with nothing behind the rest.
        errno = EINVAL;
    } else {
        result = mapRegisterWindow(addr, flags, windowBytes, untraced_, &registers_);
    }
    recordMmap(fd, offset, length, prot, flags, result);
    return result;
}

uint32_t &Rp1Gpio::storage(uint32_t offset) {
    return words_[offset / 0x4000][(offset % 0x1000) / 4];
}

uint32_t &Rp1Gpio::sysRio(uint32_t reg) { return storage(sysRioBank0 + reg); }

uint32_t Rp1Gpio::drivingPins() {
    const uint32_t enabled = sysRio(outputEnableRegister);
    uint32_t pins = 0;
    for (unsigned pin = 0; pin < bank0Pins; ++pin) {
        const bool sysRioFunction = (storage(controlOf(pin)) & funcselMask) == funcselSysRio;
        const bool padDrives = (storage(padOf(pin)) & padOutputDisable) == 0;
        if (sysRioFunction && padDrives && (enabled >> pin & 1)) pins |= 1u << pin;
    }
    return pins;
}

// SYNC_IN: what each pin with its input enabled reads, which is the level it
// drives (a pin that drives nothing reads low).
uint32_t Rp1Gpio::inputLevels() {
    uint32_t inputs = 0;
    for (unsigned pin = 0; pin < bank0Pins; ++pin) {
        if (storage(padOf(pin)) & padInputEnable) inputs |= 1u << pin;
    }
    return levels() & inputs;
}

// An alias reads as the register itself (RP1's documents, as far as they are
// known, say nothing of it).
uint32_t Rp1Gpio::readRegister(uint32_t word) {
    const uint64_t seq = ++seq_;
    const uint32_t reg = (word * 4) & ~aliasBits;
    uint32_t value;
    if (isStatus(reg)) {
        value = 0;
    } else if (reg == sysRioBank0 + syncInRegister) {
        value = inputLevels();
    } else {
        value = storage(reg);
    }
    recordRegisterAccess(record_, 'r', word, value, seq);
    return value;
}

void Rp1Gpio::writeRegister(uint32_t word, uint32_t value) {
    const uint64_t seq = ++seq_;
    recordRegisterAccess(record_, 'w', word, value, seq);
    const uint32_t offset = word * 4;
    const uint32_t reg = offset & ~aliasBits;
    if (isStatus(reg) || reg == sysRioBank0 + syncInRegister) return;  // read-only
    // Which pins drive is a walk over every pin's control and pad: once each
    // side of the write, as every bit of a frame comes through here.
    const uint32_t beforeDriving = drivingPins();
    const uint32_t beforeLevels = sysRio(outRegister) & beforeDriving;
    uint32_t &r = storage(reg);
    switch (offset & aliasBits) {
        case xorAlias:
            r ^= value;
            break;
        case setAlias:
            r |= value;
            break;
        case clearAlias:
            r &= ~value;
            break;
        default:
            r = value;
            break;
    }
    const uint32_t nowDriving = drivingPins();
    if (nowDriving & ~beforeDriving) feed_.pinsBecameOutputs(nowDriving & ~beforeDriving);
    feed_.pinLevelsChanged(beforeLevels, sysRio(outRegister) & nowDriving, seq);
}

}  // namespace glowsim
