#include "output/gpio.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output/errors.h"

GpioState gpioState = {};

namespace {

const char memDevicePath[] = "/dev/mem";
const char kernelCmdlinePath[] = "/proc/cmdline";

// Where the firmware puts the GPIO block: the BCM2835 (Pi 1, Zero) at
// 0x20200000; the BCM2836/7 (Pi 2, 3) moved the peripherals up to 0x3F000000.
constexpr off_t lowGpioBase = 0x20200000;
constexpr off_t highGpioBase = 0x3F200000;
constexpr uint32_t highPeripheralMemSize = 0x3F000000;
constexpr size_t gpioBlockBytes = 4096;

// Word indices into the block.
constexpr unsigned GPFSEL0 = 0x00 / 4;
constexpr unsigned GPSET0 = 0x1C / 4;
constexpr unsigned GPCLR0 = 0x28 / 4;

// GPFSEL0 to GPFSEL5 hold a 3-bit function field per pin, ten pins a
// register. Only pins 0 to 31 are ever driven, so only GPFSEL0 to GPFSEL3
// are ever selected.
constexpr unsigned pinsPerSelectRegister = 10;
constexpr uint32_t functionFieldMask = 0x7;
constexpr uint32_t functionOutput = 0x1;

constexpr size_t cmdlineChunkBytes = 1024;

volatile uint32_t *selectRegisterOf(unsigned pin) {
    return gpioState.gpioRegisters + GPFSEL0 + pin / pinsPerSelectRegister;
}

unsigned selectShiftOf(unsigned pin) { return 3 * (pin % pinsPerSelectRegister); }

// Each of these is a read-modify-write of its own: the other nine pins of the
// register may belong to another strip or program.
void makePinInput(unsigned pin) {
    volatile uint32_t *reg = selectRegisterOf(pin);
    *reg = *reg & ~(functionFieldMask << selectShiftOf(pin));
}

void setPinOutputBit(unsigned pin) {
    volatile uint32_t *reg = selectRegisterOf(pin);
    *reg = *reg | (functionOutput << selectShiftOf(pin));
}

// Through input on the way: a field may hold an alternate function (the SPI
// pins do), and OR-ing 001 into it would select yet another one.
void makePinOutput(unsigned pin) {
    makePinInput(pin);
    setPinOutputBit(pin);
}

uint32_t pinMask(unsigned pin) { return pin < drivablePinCount ? uint32_t(1) << pin : 0; }

bool scanHex(const char *text, uint32_t *value) {
    unsigned int scanned;
    if (std::sscanf(text, "%x", &scanned) != 1) return false;
    *value = scanned;
    return true;
}

enum class Verdict { high, low, undecided };

// The Pi 2 and 3 firmware passes vc_mem.mem_size=0x3f000000; older boards
// pass boardrev=2 or 3 and no such size. Only the first of each key in a
// chunk counts.
Verdict judgeCmdlineChunk(const char *chunk) {
    static const char memSizeKey[] = "mem_size=";
    static const char boardRevKey[] = "boardrev=";
    uint32_t value;
    if (const char *memSize = std::strstr(chunk, memSizeKey)) {
        if (scanHex(memSize + sizeof memSizeKey - 1, &value) && value == highPeripheralMemSize) {
            return Verdict::high;
        }
    }
    if (const char *boardRev = std::strstr(chunk, boardRevKey)) {
        if (scanHex(boardRev + sizeof boardRevKey - 1, &value) && (value == 2 || value == 3)) {
            return Verdict::low;
        }
    }
    return Verdict::undecided;
}

void *mapGpioBlock(int memFd, off_t base) {
    return mmap(nullptr, gpioBlockBytes, PROT_READ | PROT_WRITE, MAP_SHARED, memFd, base);
}

}  // namespace

bool probeHighPeripheralBase() {
    std::FILE *cmdline = std::fopen(kernelCmdlinePath, "r");
    if (cmdline == nullptr) return false;
    char chunk[cmdlineChunkBytes];
    Verdict verdict = Verdict::undecided;
    while (verdict == Verdict::undecided && std::fgets(chunk, sizeof chunk, cmdline) != nullptr) {
        verdict = judgeCmdlineChunk(chunk);
    }
    std::fclose(cmdline);
    return verdict == Verdict::high;
}

bool mapGpioRegisters(OutputError *error) {
    const int memFd = open(memDevicePath, O_RDWR | O_SYNC);
    if (memFd < 0) return failedCall(error, OutputFailure::deviceOpen, errno, memDevicePath);
    const bool high = probeHighPeripheralBase();
    void *block = mapGpioBlock(memFd, high ? highGpioBase : lowGpioBase);
    const int mapError = errno;
    // The mapping outlives the descriptor; keeping it open would only hold a
    // handle on all of physical memory.
    close(memFd);
    if (block == MAP_FAILED) {
        return failedCall(error, OutputFailure::registerMap, mapError, memDevicePath);
    }
    gpioState.highPeripheralBase = high ? 1 : 0;
    gpioState.gpioRegisters = static_cast<volatile uint32_t *>(block);
    gpioState.gpioSetRegister = gpioState.gpioRegisters + GPSET0;
    gpioState.gpioClearRegister = gpioState.gpioRegisters + GPCLR0;
    return true;
}

bool openGpioOutput(StripOutput *strip, OutputError *error) {
    // Refused before the block is even mapped: such a strip could never light.
    if (strip->dataGpio >= drivablePinCount) return undrivablePin(error, "data", strip->dataGpio);
    if (strip->clockGpio >= drivablePinCount)
        return undrivablePin(error, "clock", strip->clockGpio);
    if (gpioState.gpioRegisters == nullptr && !mapGpioRegisters(error)) return false;
    strip->clockBit = pinMask(strip->clockGpio);
    strip->dataBit = pinMask(strip->dataGpio);
    makePinOutput(strip->dataGpio);
    makePinOutput(strip->clockGpio);
    // Both lines start low, so the first rising clock edge is the first bit.
    *gpioState.gpioClearRegister = strip->dataBit | strip->clockBit;
    return true;
}

void releaseGpioPins(StripOutput *strip) {
    // GPSET0 and GPCLR0 stay untouched: as inputs the pins drive nothing.
    makePinInput(strip->dataGpio);
    makePinInput(strip->clockGpio);
    strip->dataBit = 0;
    strip->clockBit = 0;
}
