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

// Raspberry Pi OS gives the gpio group /dev/gpiomem, which maps the GPIO
// block alone; /dev/mem reaches all of physical memory, and only root may
// open it.
const char gpiomemPath[] = "/dev/gpiomem";
const char memDevicePath[] = "/dev/mem";
// The Pi 5's: RP1's GPIO registers, one window of all three of their blocks.
const char rp1GpiomemPath[] = "/dev/gpiomem0";

constexpr size_t gpioBlockBytes = 4096;
constexpr size_t rp1WindowBytes = 0x30000;

// Word indices into the BCM2835 block.
constexpr unsigned GPFSEL0 = 0x00 / 4;
constexpr unsigned GPSET0 = 0x1C / 4;
constexpr unsigned GPCLR0 = 0x28 / 4;

// GPFSEL0 to GPFSEL5 hold a 3-bit function field per pin, ten pins a
// register. Only pins 0 to 31 are ever driven, so only GPFSEL0 to GPFSEL3
// are ever selected.
constexpr unsigned pinsPerSelectRegister = 10;
constexpr uint32_t functionFieldMask = 0x7;
constexpr uint32_t functionOutput = 0x1;

// Word indices into RP1's window: bank 0 of each block. A write to a
// register's SET or CLR alias sets or clears just the bits written, so no
// other pin's bit is ever read and written back.
constexpr unsigned IO_BANK0 = 0x00000 / 4;       // per pin n: STATUS at 8n, CTRL at 8n + 4
constexpr unsigned SYS_RIO_BANK0 = 0x10000 / 4;  // a bit per pin in each register
constexpr unsigned PADS_BANK0 = 0x20000 / 4;     // voltage select, then pin n's pad at 4 + 4n
constexpr unsigned RIO_OUT = 0x0 / 4;
constexpr unsigned RIO_OE = 0x4 / 4;
constexpr unsigned SET_ALIAS = 0x2000 / 4;
constexpr unsigned CLR_ALIAS = 0x3000 / 4;
constexpr uint32_t CTRL_FUNCSEL = 0x1F;
constexpr uint32_t FUNCSEL_SYS_RIO = 5;  // the pin follows SYS_RIO's OUT and OE
constexpr uint32_t PAD_IE = 1u << 6;     // input enable
constexpr uint32_t PAD_OD = 1u << 7;     // output disable

// Held while the board is told and the registers mapped, while pins are set
// up and put back, and while drivenPins is read or written: strips on other
// threads may begin or close at the same time, two of them may ask for one
// pin, and a BCM2835 select register is a read-modify-write shared by ten
// pins. A frame needs no lock: gpioState, once mapped, stays as it is, and
// GPSET0 and GPCLR0, like RP1's SET and CLR aliases of OUT, change only the
// pins whose bits are written.
std::mutex pinSetupLock;

// Who drives each pin, so that no two open strips share one and only the
// process that set a pin up puts it back: after a fork the child holds a
// copy of the parent's strips, and of this table, while the parent still
// drives their pins through the same registers.
struct DrivenPin {
    const StripOutput *strip;  // the strip that began on it
    pid_t beganIn;             // the process that began it; 0 while no strip drives the pin
    // RP1: what that begin changed, for the release to put back.
    uint32_t function;
    uint32_t padBits;  // PAD_IE and PAD_OD as they were
    bool outputEnabled;
};
DrivenPin drivenPins[drivablePinCount];

uint32_t pinMask(unsigned pin) { return pin < drivablePinCount ? uint32_t(1) << pin : 0; }

volatile uint32_t *registerAt(unsigned word) { return gpioState.gpioRegisters + word; }

// ------------------------------------------------------ the BCM2835 block

volatile uint32_t *selectRegisterOf(unsigned pin) {
    return registerAt(GPFSEL0 + pin / pinsPerSelectRegister);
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

void setUpBcmPins(const StripOutput *strip) {
    makePinOutput(strip->dataGpio);
    makePinOutput(strip->clockGpio);
    // Both lines start low, so the first rising clock edge is the first bit.
    *gpioState.gpioClearRegister = strip->dataBit | strip->clockBit;
}

// GPSET0 and GPCLR0 stay untouched: as inputs the pins drive nothing.
void releaseBcmPins(const StripOutput *strip) {
    makePinInput(strip->dataGpio);
    makePinInput(strip->clockGpio);
}

// ------------------------------------------------------------------ RP1

volatile uint32_t *controlOf(unsigned pin) { return registerAt(IO_BANK0 + (8 * pin + 4) / 4); }
volatile uint32_t *padOf(unsigned pin) { return registerAt(PADS_BANK0 + (4 + 4 * pin) / 4); }

// fresh: the pin is taken now, and what it held is kept for the release; a
// strip that begins again keeps what it found the first time.
void selectSysRio(unsigned pin, bool fresh) {
    volatile uint32_t *control = controlOf(pin);
    const uint32_t was = *control;
    if (fresh) drivenPins[pin].function = was & CTRL_FUNCSEL;
    *control = (was & ~CTRL_FUNCSEL) | FUNCSEL_SYS_RIO;
}

void enablePad(unsigned pin, bool fresh) {
    volatile uint32_t *pad = padOf(pin);
    const uint32_t was = *pad;
    if (fresh) drivenPins[pin].padBits = was & (PAD_IE | PAD_OD);
    *pad = (was | PAD_IE) & ~PAD_OD;
}

// Low first, then routed to SYS_RIO, then the pad, and the outputs enabled
// last, so that neither line ever drives a level of another function or a
// high one.
void setUpRp1Pins(const StripOutput *strip, bool freshData, bool freshClock) {
    const unsigned data = strip->dataGpio, clock = strip->clockGpio;
    const uint32_t pins = strip->dataBit | strip->clockBit;
    *registerAt(SYS_RIO_BANK0 + CLR_ALIAS + RIO_OUT) = pins;
    selectSysRio(data, freshData);
    selectSysRio(clock, freshClock);
    enablePad(data, freshData);
    enablePad(clock, freshClock);
    const uint32_t enabled = *registerAt(SYS_RIO_BANK0 + RIO_OE);
    if (freshData) drivenPins[data].outputEnabled = (enabled & strip->dataBit) != 0;
    if (freshClock) drivenPins[clock].outputEnabled = (enabled & strip->clockBit) != 0;
    *registerAt(SYS_RIO_BANK0 + SET_ALIAS + RIO_OE) = pins;
}

void restorePad(unsigned pin) {
    volatile uint32_t *pad = padOf(pin);
    *pad = (*pad & ~(PAD_IE | PAD_OD)) | drivenPins[pin].padBits;
}

void restoreFunction(unsigned pin) {
    volatile uint32_t *control = controlOf(pin);
    *control = (*control & ~CTRL_FUNCSEL) | drivenPins[pin].function;
}

// What the begin changed, put back in the reverse order.
void releaseRp1Pins(const StripOutput *strip) {
    const unsigned data = strip->dataGpio, clock = strip->clockGpio;
    uint32_t disable = 0;
    if (!drivenPins[data].outputEnabled) disable |= strip->dataBit;
    if (!drivenPins[clock].outputEnabled) disable |= strip->clockBit;
    if (disable != 0) *registerAt(SYS_RIO_BANK0 + CLR_ALIAS + RIO_OE) = disable;
    restorePad(data);
    restorePad(clock);
    restoreFunction(data);
    restoreFunction(clock);
}

// ------------------------------------------------------------ the mapping

// With a 64-bit offset: a 32-bit off_t cannot hold the Pi 4's 0xFE200000 as
// a positive number, nor its high-peripheral 0x4_7E200000 at all.
bool mapRegisters(int fd, const char *path, size_t length, uint64_t offset, OutputError *error) {
    void *block = mmap64(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, off64_t(offset));
    const int mapError = errno;
    // The mapping outlives the descriptor; keeping /dev/mem open would only
    // hold a handle on all of physical memory.
    close(fd);
    if (block == MAP_FAILED) return failedCall(error, OutputFailure::registerMap, mapError, path);
    gpioState.gpioRegisters = static_cast<volatile uint32_t *>(block);
    return true;
}

bool absentOrRefused(int errorNumber) {
    return errorNumber == ENOENT || errorNumber == EACCES || errorNumber == EPERM;
}

// Neither device opens. The error reported is the first that is not
// EACCES, or EACCES: an absent /dev/gpiomem is no failure but the reason
// /dev/mem was tried, so then /dev/mem's error is the one.
bool bothDevicesRefused(int gpiomemError, int memError, OutputError *error) {
    const bool gpiomemCounts = gpiomemError != ENOENT && gpiomemError != EACCES;
    const int reported = gpiomemCounts ? gpiomemError : memError;
    if (gpiomemError == memError) {
        return describedFailure(error, OutputFailure::gpioDevicesRefused, reported, memDevicePath,
                                "%s on %s and %s", std::strerror(memError), gpiomemPath,
                                memDevicePath);
    }
    char gpiomemReason[128];
    std::snprintf(gpiomemReason, sizeof gpiomemReason, "%s", std::strerror(gpiomemError));
    return describedFailure(error, OutputFailure::gpioDevicesRefused, reported, memDevicePath,
                            "%s on %s, %s on %s", gpiomemReason, gpiomemPath,
                            std::strerror(memError), memDevicePath);
}

// /dev/gpiomem maps the GPIO block whatever the offset; /dev/mem, only where
// /dev/gpiomem is absent or refused, at the block's physical address. Where
// there is no device tree, the board is told by the command line, once a
// device is open.
bool mapBcmBlock(const GpioBoard *board, OutputError *error) {
    int fd = open(gpiomemPath, O_RDWR | O_SYNC);
    if (fd >= 0) {
        gpioState.board = board ? board : boardOfCommandLine();
        return mapRegisters(fd, gpiomemPath, gpioBlockBytes, 0, error);
    }
    const int gpiomemError = errno;
    if (!absentOrRefused(gpiomemError)) {
        return failedCall(error, OutputFailure::deviceOpen, gpiomemError, gpiomemPath);
    }
    fd = open(memDevicePath, O_RDWR | O_SYNC);
    if (fd < 0) return bothDevicesRefused(gpiomemError, errno, error);
    if (board == nullptr) board = boardOfCommandLine();
    gpioState.board = board;
    return mapRegisters(fd, memDevicePath, gpioBlockBytes, board->gpioBlock, error);
}

// The Pi 5 has no road through /dev/mem: RP1's registers lie behind PCIe,
// where only its own driver knows them.
bool mapRp1Window(const GpioBoard *board, OutputError *error) {
    const int fd = open(rp1GpiomemPath, O_RDWR | O_SYNC);
    if (fd < 0) {
        const int openError = errno;
        if (openError == ENOENT) {
            return describedFailure(error, OutputFailure::unsupportedBoard, ENODEV, nullptr,
                                    "it is a Pi 5, whose pins are reached through %s, and it "
                                    "has no %s",
                                    rp1GpiomemPath, rp1GpiomemPath);
        }
        if (openError == EACCES || openError == EPERM) {
            return describedFailure(error, OutputFailure::gpioDevicesRefused, openError,
                                    rp1GpiomemPath, "%s on %s", std::strerror(openError),
                                    rp1GpiomemPath);
        }
        return failedCall(error, OutputFailure::deviceOpen, openError, rp1GpiomemPath);
    }
    gpioState.board = board;
    return mapRegisters(fd, rp1GpiomemPath, rp1WindowBytes, 0, error);
}

bool mapGpioRegisters(const GpioBoard *board, OutputError *error) {
    const bool mapped = board && board->controller == PinController::rp1Gpio
                            ? mapRp1Window(board, error)
                            : mapBcmBlock(board, error);
    if (!mapped) {
        gpioState.board = nullptr;
        return false;
    }
    if (gpioState.board->controller == PinController::rp1Gpio) {
        gpioState.gpioSetRegister = registerAt(SYS_RIO_BANK0 + SET_ALIAS + RIO_OUT);
        gpioState.gpioClearRegister = registerAt(SYS_RIO_BANK0 + CLR_ALIAS + RIO_OUT);
    } else {
        gpioState.gpioSetRegister = registerAt(GPSET0);
        gpioState.gpioClearRegister = registerAt(GPCLR0);
    }
    return true;
}

// ---------------------------------------------------------------- the pins

bool refuseUndrivablePins(const StripOutput *strip, const GpioBoard *board, OutputError *error) {
    const unsigned count = board ? board->pinCount : drivablePinCount;
    char where[96] = "";
    if (count < drivablePinCount) std::snprintf(where, sizeof where, " on %s", board->name);
    if (strip->dataGpio >= count)
        return undrivablePin(error, "data", strip->dataGpio, count, where);
    if (strip->clockGpio >= count) {
        return undrivablePin(error, "clock", strip->clockGpio, count, where);
    }
    return true;
}

// A pin another open strip drives, or one this strip began on in another
// process (the parent of a fork): when that one let go, this one's frames
// would stop reaching its LEDs.
bool drivenByAnother(const StripOutput *strip, unsigned pin, pid_t self) {
    const DrivenPin &driven = drivenPins[pin];
    return driven.beganIn != 0 && (driven.strip != strip || driven.beganIn != self);
}

// True for a pin taken now, false for one the strip drives already.
bool takePin(const StripOutput *strip, unsigned pin, pid_t self) {
    DrivenPin &driven = drivenPins[pin];
    if (driven.beganIn != 0) return false;
    driven = DrivenPin{strip, self, 0, 0, false};
    return true;
}

}  // namespace

bool openGpioOutput(StripOutput *strip, OutputError *error) {
    // Refused before the board is even read: no board's registers reach them.
    if (!refuseUndrivablePins(strip, nullptr, error)) return false;
    std::lock_guard<std::mutex> setup(pinSetupLock);
    const GpioBoard *board = gpioState.board;
    if (gpioState.gpioRegisters == nullptr && !detectGpioBoard(&board, error)) return false;
    if (!refuseUndrivablePins(strip, board, error)) return false;
    const pid_t self = getpid();
    if (drivenByAnother(strip, strip->dataGpio, self)) {
        return busyPin(error, "data", strip->dataGpio);
    }
    if (drivenByAnother(strip, strip->clockGpio, self)) {
        return busyPin(error, "clock", strip->clockGpio);
    }
    if (gpioState.gpioRegisters == nullptr && !mapGpioRegisters(board, error)) return false;
    strip->clockBit = pinMask(strip->clockGpio);
    strip->dataBit = pinMask(strip->dataGpio);
    const bool freshData = takePin(strip, strip->dataGpio, self);
    const bool freshClock = takePin(strip, strip->clockGpio, self);
    if (gpioState.board->controller == PinController::rp1Gpio) {
        setUpRp1Pins(strip, freshData, freshClock);
    } else {
        setUpBcmPins(strip);
    }
    return true;
}

void releaseGpioPins(StripOutput *strip) {
    std::lock_guard<std::mutex> setup(pinSetupLock);
    // A copy of a strip in a forked child lets go of nothing: its parent still
    // drives the pins, through the same registers.
    const DrivenPin &data = drivenPins[strip->dataGpio];
    if (data.strip == strip && data.beganIn == getpid()) {
        if (gpioState.board->controller == PinController::rp1Gpio) {
            releaseRp1Pins(strip);
        } else {
            releaseBcmPins(strip);
        }
        drivenPins[strip->dataGpio] = DrivenPin{};
        drivenPins[strip->clockGpio] = DrivenPin{};
    }
    strip->dataBit = 0;
    strip->clockBit = 0;
}
