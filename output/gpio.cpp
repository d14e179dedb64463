#include "output/gpio.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "output/errors.h"

GpioState gpioState = {};

namespace {

const char memDevicePath[] = "/dev/mem";
const char kernelCmdlinePath[] = "/proc/cmdline";
const char socRangesPath[] = "/proc/device-tree/soc/ranges";
const char compatiblePath[] = "/proc/device-tree/compatible";

// Where the SoC's peripherals lie in physical memory, and the GPIO block
// 0x200000 above: the BCM2835 (Pi 1, Zero) at 0x20000000, the BCM2836/7
// (Pi 2, 3, Zero 2) at 0x3F000000, the BCM2711 (Pi 4, 400, CM4) at
// 0xFE000000.
constexpr uint32_t bcm2835PeripheralBase = 0x20000000;
constexpr uint32_t bcm2836PeripheralBase = 0x3F000000;
constexpr uint32_t bcm2711PeripheralBase = 0xFE000000;
constexpr uint32_t gpioBlockOffset = 0x200000;
// Without a device tree the command line tells the first two apart.
constexpr uint32_t highPeripheralMemSize = 0x3F000000;

// The Pi 5's SoC: its pins sit behind the RP1 chip, with no GPIO block of
// this kind in reach. Its device tree says so before any base would.
const char unreachablePinsSoc[] = "brcm,bcm2712";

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

// Held while the block is mapped and while pins change function: strips on
// other threads may begin or close at the same time, and each select register
// is a read-modify-write shared by ten pins. A frame needs no lock: GPSET0
// and GPCLR0 change only the pins whose bits are written.
std::mutex pinSetupLock;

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

// With a 64-bit offset: a 32-bit off_t cannot hold the Pi 4's 0xFE200000
// as a positive number.
void *mapGpioBlock(int memFd, uint32_t peripheralBase) {
    return mmap64(nullptr, gpioBlockBytes, PROT_READ | PROT_WRITE, MAP_SHARED, memFd,
                  off64_t(peripheralBase) + gpioBlockOffset);
}

// The file's first bytes, or -1 where it cannot be opened or read (as where
// the kernel has no device tree).
ssize_t readFileStart(const char *path, uint8_t *bytes, size_t size) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return -1;
    const ssize_t count = read(fd, bytes, size);
    close(fd);
    return count;
}

uint32_t bigEndianWord(const uint8_t *bytes) {
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

// compatible holds NUL-terminated strings, the board's model first and its
// SoC after it.
bool compatibleNames(const char *soc) {
    char strings[512];
    const ssize_t count =
        readFileStart(compatiblePath, reinterpret_cast<uint8_t *>(strings), sizeof strings - 1);
    if (count <= 0) return false;
    strings[count] = '\0';
    for (const char *name = strings; name < strings + count; name += std::strlen(name) + 1) {
        if (std::strcmp(name, soc) == 0) return true;
    }
    return false;
}

// The parent address of the soc node's first range: the SoC's peripheral base
// as the CPU sees it. After the 32-bit child address comes either a one-cell
// parent address or, as on the BCM2711, a two-cell one whose upper cell is 0.
// False without such a file; a range too short to read gives base 0.
bool readDeviceTreeBase(uint32_t *base) {
    uint8_t range[12];
    const ssize_t count = readFileStart(socRangesPath, range, sizeof range);
    if (count < 0) return false;
    *base = 0;
    if (count >= 8) *base = bigEndianWord(range + 4);
    if (*base == 0 && count >= 12) *base = bigEndianWord(range + 8);
    return true;
}

bool knownPeripheralBase(uint32_t base) {
    return base == bcm2835PeripheralBase || base == bcm2836PeripheralBase ||
           base == bcm2711PeripheralBase;
}

// False, with *error filled in, for a board that is refused; otherwise *found
// tells whether the device tree gave the base.
bool probeDeviceTree(uint32_t *peripheralBase, bool *found, OutputError *error) {
    if (compatibleNames(unreachablePinsSoc)) return unsupportedBoard(error, unreachablePinsSoc, 0);
    *found = readDeviceTreeBase(peripheralBase);
    if (*found && !knownPeripheralBase(*peripheralBase)) {
        return unsupportedBoard(error, nullptr, *peripheralBase);
    }
    return true;
}

// Without a device tree: whether the command line puts the block at
// 0x3F200000 rather than 0x20200000.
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
    // The board is judged first, so that one this module cannot drive is
    // refused before anything is opened, let alone mapped.
    uint32_t base = 0;
    bool fromDeviceTree = false;
    if (!probeDeviceTree(&base, &fromDeviceTree, error)) return false;
    const int memFd = open(memDevicePath, O_RDWR | O_SYNC);
    if (memFd < 0) return failedCall(error, OutputFailure::deviceOpen, errno, memDevicePath);
    // Only where there is no device tree: current firmware's command line
    // names no size that tells the boards apart.
    if (!fromDeviceTree) {
        base = probeHighPeripheralBase() ? bcm2836PeripheralBase : bcm2835PeripheralBase;
    }
    void *block = mapGpioBlock(memFd, base);
    const int mapError = errno;
    // The mapping outlives the descriptor; keeping it open would only hold a
    // handle on all of physical memory.
    close(memFd);
    if (block == MAP_FAILED) {
        return failedCall(error, OutputFailure::registerMap, mapError, memDevicePath);
    }
    gpioState.highPeripheralBase = base != bcm2835PeripheralBase ? 1 : 0;
    gpioState.gpioRegisters = static_cast<volatile uint32_t *>(block);
    gpioState.gpioSetRegister = gpioState.gpioRegisters + GPSET0;
    gpioState.gpioClearRegister = gpioState.gpioRegisters + GPCLR0;
    return true;
}

}  // namespace

bool openGpioOutput(StripOutput *strip, OutputError *error) {
    // Refused before the block is even mapped: such a strip could never light.
    if (strip->dataGpio >= drivablePinCount) return undrivablePin(error, "data", strip->dataGpio);
    if (strip->clockGpio >= drivablePinCount)
        return undrivablePin(error, "clock", strip->clockGpio);
    std::lock_guard<std::mutex> setup(pinSetupLock);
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
    std::lock_guard<std::mutex> setup(pinSetupLock);
    // GPSET0 and GPCLR0 stay untouched: as inputs the pins drive nothing.
    makePinInput(strip->dataGpio);
    makePinInput(strip->clockGpio);
    strip->dataBit = 0;
    strip->clockBit = 0;
}
