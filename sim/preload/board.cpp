#include "board.h"

#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "hooks.h"
#include "real.h"

namespace glowsim {

namespace {

constexpr const char spidevPath[] = "/dev/spidev0.0";
constexpr const char memPath[] = "/dev/mem";
constexpr const char cmdlinePath[] = "/proc/cmdline";
constexpr const char bufsizPath[] = "/sys/module/spidev/parameters/bufsiz";

constexpr off_t gpioBlockLow = 0x20200000;
constexpr off_t gpioBlockHigh = 0x3F200000;
constexpr size_t gpioPageSize = 4096;

// Register words of the BCM2835 GPIO block that behave other than memory.
constexpr uint32_t gpfselLast = 5;
constexpr uint32_t gpset0 = 7, gpset1 = 8, gpclr0 = 10, gpclr1 = 11, gplev0 = 13, gplev1 = 14;

// spidev mode bits the SoC's controller supports; the wider bus bits (and
// CS_WORD) are dropped rather than refused.
constexpr uint32_t spiSupportedModes =
    SPI_CPHA | SPI_CPOL | SPI_CS_HIGH | SPI_LSB_FIRST | SPI_3WIRE | SPI_NO_CS;
constexpr uint32_t spiDroppedModes =
    SPI_TX_DUAL | SPI_TX_QUAD | SPI_RX_DUAL | SPI_RX_QUAD | SPI_CS_WORD | SPI_TX_OCTAL;

const char pi1Cmdline[] =
    "dma.dmachans=0x7f35 bcm2708_fb.fbwidth=656 bcm2708_fb.fbheight=416 "
    "bcm2708.boardrev=0x3 bcm2708.serial=0x5a1e0c01 smsc95xx.macaddr=B8:27:EB:1E:0C:01 "
    "bcm2708_fb.fbswap=1 sdhci-bcm2708.emmc_clock_freq=250000000 vc_mem.mem_base=0x1ec00000 "
    "vc_mem.mem_size=0x20000000 console=ttyAMA0,115200 console=tty1 root=/dev/mmcblk0p2 "
    "rootfstype=ext4 elevator=deadline rootwait\n";
const char pi2Cmdline[] =
    "8250.nr_uarts=0 bcm2709.boardrev=0xa01041 bcm2709.serial=0x7c3f2e02 "
    "smsc95xx.macaddr=B8:27:EB:3F:2E:02 bcm2708_fb.fbwidth=656 bcm2708_fb.fbheight=416 "
    "bcm2709.uart_clock=3000000 vc_mem.mem_base=0x3ec00000 vc_mem.mem_size=0x3f000000 "
    "dwc_otg.lpm_enable=0 console=ttyAMA0,115200 console=tty1 root=/dev/mmcblk0p2 "
    "rootfstype=ext4 elevator=deadline fsck.repair=yes rootwait\n";

// The kernel's struct spi_ioc_transfer.
struct SpiTransfer {
    uint64_t txBuf;
    uint64_t rxBuf;
    uint32_t len;
    uint32_t speedHz;
    uint16_t delayUsecs;
    uint8_t bitsPerWord;
    uint8_t csChange;
    uint8_t txNbits, rxNbits, wordDelayUsecs, pad;
};
static_assert(sizeof(SpiTransfer) == 32, "spi_ioc_transfer is 32 bytes");

// qemu-user cannot serve process_vm_readv/writev for an emulated program,
// whose addresses are not the host's. There the copies go through a pipe:
// write() and read() check the program's address just as well, failing with
// EFAULT, and qemu translates them.
bool copyThroughPipe(void *to, const void *from, size_t count) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    bool ok = true;
    const size_t chunk = 4096;  // a pipe holds at least one page
    for (size_t done = 0; ok && done < count; done += chunk) {
        size_t n = count - done < chunk ? count - done : chunk;
        ok = GLOWSIM_REAL(write)(fds[1], static_cast<const char *>(from) + done, n) == ssize_t(n) &&
             GLOWSIM_REAL(read)(fds[0], static_cast<char *>(to) + done, n) == ssize_t(n);
    }
    GLOWSIM_REAL(close)(fds[0]);
    GLOWSIM_REAL(close)(fds[1]);
    return ok;
}

// The process's own id for process_vm_readv/writev, asked for once rather
// than on every copy; a forked child asks again.
pid_t selfPid() {
    static pid_t pid = [] {
        pthread_atfork(nullptr, nullptr, [] { pid = getpid(); });
        return getpid();
    }();
    return pid;
}

// Copies through the kernel, as a driver does, so that a bad pointer from the
// program is an EFAULT and not a crash of the simulator.
bool copyFromProgram(void *to, uint64_t from, size_t count) {
    if (count == 0) return true;
    iovec local{to, count};
    iovec remote{reinterpret_cast<void *>(uintptr_t(from)), count};
    return process_vm_readv(selfPid(), &local, 1, &remote, 1, 0) == ssize_t(count) ||
           copyThroughPipe(to, remote.iov_base, count);
}

bool copyToProgram(uint64_t to, const void *from, size_t count) {
    if (count == 0) return true;
    iovec local{const_cast<void *>(from), count};
    iovec remote{reinterpret_cast<void *>(uintptr_t(to)), count};
    return process_vm_writev(selfPid(), &local, 1, &remote, 1, 0) == ssize_t(count) ||
           copyThroughPipe(remote.iov_base, from, count);
}

uint8_t reverseBits(uint8_t b) {
    b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

uint64_t monotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

uint64_t periodPsAt(uint32_t speedHz) { return speedHz ? 1000000000000ull / speedHz : 0; }

bool parseSize(const char *text, unsigned long long *value) {
    if (text == nullptr || *text == '\0' || *text == '-') return false;
    char *end = nullptr;
    *value = std::strtoull(text, &end, 0);
    return *end == '\0';
}

bool envFlag(const char *name) {
    const char *v = std::getenv(name);
    return v && *v && std::strcmp(v, "0") != 0;
}

void warn(const std::string &text) { writeToStderr(("glowsim: " + text + "\n").c_str()); }

// The one table of emulated descriptors, indexed by descriptor, so that the
// wrappers can tell theirs from the program's without the board's lock.
constexpr int descriptorLimit = 1024;
struct EmulatedDescriptor {
    std::atomic<Emulated> kind{Emulated::none};
    int flags = 0;
};
EmulatedDescriptor descriptorTable[descriptorLimit];

}  // namespace

std::atomic<bool> openFaultsArmed{false};
std::atomic<bool> mallocFaultsArmed{false};

bool isEmulatedDescriptor(int fd) {
    return fd >= 0 && fd < descriptorLimit &&
           descriptorTable[fd].kind.load(std::memory_order_relaxed) != Emulated::none;
}

Emulated emulatedPath(const char *path) {
    if (path == nullptr || path[0] != '/') return Emulated::none;
    if (std::strcmp(path, spidevPath) == 0) return Emulated::spidev;
    if (std::strcmp(path, memPath) == 0) return Emulated::mem;
    if (std::strcmp(path, cmdlinePath) == 0) return Emulated::cmdline;
    if (std::strcmp(path, bufsizPath) == 0) return Emulated::bufsiz;
    return Emulated::none;
}

// ---------------------------------------------------------------- GPIO block

void GpioBlock::record(char op, uint32_t word, uint32_t value, uint64_t seq) {
    Board &board = Board::get();
    if (!board.tracing(traceRegs)) return;
    char opText[2] = {op, '\0'};
    RecordLine line("reg");
    line.unsignedNumber("seq", seq).text("op", opText).unsignedNumber("word", word);
    line.unsignedNumber("value", value);
    board.emit(line);
}

uint32_t GpioBlock::outputsOfFunctionSelects() const {
    uint32_t mask = 0;
    for (uint32_t pin = 0; pin < 32; ++pin) {
        if (((words_[pin / 10] >> (3 * (pin % 10))) & 7) == 1) mask |= 1u << pin;
    }
    return mask;
}

uint32_t GpioBlock::read(uint32_t word) {
    ErrnoGuard keepErrno;
    InSimulator inside;
    Board &board = Board::get();
    std::lock_guard<std::recursive_mutex> hold(board.lock);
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
    record('r', word, value, seq);
    return value;
}

void GpioBlock::write(uint32_t word, uint32_t value) {
    ErrnoGuard keepErrno;
    InSimulator inside;
    Board &board = Board::get();
    std::lock_guard<std::recursive_mutex> hold(board.lock);
    uint64_t seq = ++seq_;
    record('w', word, value, seq);
    uint32_t beforeOutputs = outputs_;
    uint32_t beforeLevels = levels();
    if (word <= gpfselLast) {
        words_[word] = value;
        outputs_ = outputsOfFunctionSelects();
        if (outputs_ & ~beforeOutputs) board.pinsBecameOutputs(outputs_ & ~beforeOutputs);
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
    afterLevelChange(beforeLevels, seq);
}

void GpioBlock::afterLevelChange(uint32_t beforeLevels, uint64_t seq) {
    Board &board = Board::get();
    if (board.clockPin_ < 0 || board.dataPin_ < 0) return;
    uint32_t now = levels();
    uint32_t clock = 1u << board.clockPin_;
    if ((now & clock) && !(beforeLevels & clock)) {
        board.clockRisingEdge((now >> board.dataPin_) & 1, seq);
    }
}

// --------------------------------------------------------------------- board

Board &Board::get() {
    // Never destroyed: the program's exit handlers may still reach the board.
    static Board *board = [] {
        InSimulator inside;
        ErrnoGuard keepErrno;
        // From the program's allocator (a sanitizer's, when one is preloaded),
        // whose leak check must see the board's own blocks as reachable.
        void *storage = nextMalloc(sizeof(Board));
        return new (storage) Board();
    }();
    return *board;
}

Board::Board() {
    sink_.openFromEnvironment();
    configureTrace();
    configureStrip();
    configurePins();
    configureBoardFiles();
    configureSpidev();
    noRoot_ = envFlag("GLOWSIM_NO_ROOT");
    if (const char *v = std::getenv("GLOWSIM_REGS")) {
        regsUntraced_ = std::strcmp(v, "untraced") == 0;
        if (!regsUntraced_ && *v)
            warn("GLOWSIM_REGS: only \"untraced\" is known: " + std::string(v));
    }
    if (const char *faultText = std::getenv("GLOWSIM_FAULTS")) {
        if (!addFaults(faultText))
            warn("GLOWSIM_FAULTS: bad fault list: " + std::string(faultText));
    }
}

void Board::configureTrace() {
    const char *trace = std::getenv("GLOWSIM_TRACE");
    if (trace && !parseTraceList(trace, &trace_)) {
        warn("GLOWSIM_TRACE: unknown event kind in: " + std::string(trace));
    }
    // Without a record nothing is traced, so no call formats a line for it.
    if (!sink_.enabled()) trace_ = 0;
}

void Board::configureStrip() {
    uint32_t leds = 0;
    unsigned long long n = 0;
    if (const char *v = std::getenv("GLOWSIM_LEDS")) {
        if (parseSize(v, &n) && n <= 1000000) {
            leds = uint32_t(n);
        } else {
            warn("GLOWSIM_LEDS: not a LED count: " + std::string(v));
        }
    }
    const char *order = std::getenv("GLOWSIM_ORDER");
    if (order && !LedChain::validOrder(order)) {
        warn("GLOWSIM_ORDER: not three distinct letters of r, g, b: " + std::string(order));
        order = nullptr;
    }
    strip_ = LedChain(leds, order ? order : "brg");
    strip_.setFrameSink([this](const StripFrame &f) { onFrame(f); });
}

void Board::configurePins() {
    const char *pins = std::getenv("GLOWSIM_PINS");
    if (pins == nullptr || *pins == '\0' || std::strcmp(pins, "auto") == 0) return;
    unsigned data = 0, clock = 0;
    char extra;
    if (std::sscanf(pins, "%u,%u%c", &data, &clock, &extra) == 2 && data < 32 && clock < 32 &&
        data != clock) {
        dataPin_ = int(data);
        clockPin_ = int(clock);
    } else {
        warn("GLOWSIM_PINS: not two distinct pins 0-31 as <data>,<clock>: " + std::string(pins));
    }
}

void Board::configureBoardFiles() {
    const char *board = std::getenv("GLOWSIM_BOARD");
    cmdline_ = board && std::strcmp(board, "pi1") == 0 ? pi1Cmdline : pi2Cmdline;
    if (board && std::strcmp(board, "pi1") != 0 && std::strcmp(board, "pi2") != 0) {
        warn("GLOWSIM_BOARD: neither pi1 nor pi2: " + std::string(board));
    }
    if (const char *text = std::getenv("GLOWSIM_CMDLINE")) {
        cmdline_ = text;
        if (cmdline_.empty() || cmdline_.back() != '\n') cmdline_ += '\n';
    }
    cmdlineMissing_ = envFlag("GLOWSIM_CMDLINE_MISSING");
}

void Board::configureSpidev() {
    unsigned long long n = 0;
    if (const char *v = std::getenv("GLOWSIM_SPI_BUFSIZ")) {
        if (parseSize(v, &n) && n > 0 && n <= (1u << 30)) {
            spiBufsiz_ = size_t(n);
        } else {
            warn("GLOWSIM_SPI_BUFSIZ: not a size: " + std::string(v));
        }
    }
    if (const char *v = std::getenv("GLOWSIM_SPI_MAX_HZ")) {
        if (parseSize(v, &n) && n > 0 && n <= UINT32_MAX) {
            spiSpeedHz_ = uint32_t(n);
        } else {
            warn("GLOWSIM_SPI_MAX_HZ: not a rate in Hz: " + std::string(v));
        }
    }
    nullSpi_ = envFlag("GLOWSIM_NULL_SPI");
}

void Board::emit(RecordLine &line) { sink_.writeLine(line.finish()); }

bool Board::addFaults(const char *faultText) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    InSimulator inside;
    if (!faults_.add(faultText)) return false;
    openFaultsArmed = faults_.hasAny(FaultCall::open) || faults_.hasAny(FaultCall::fopen);
    mallocFaultsArmed = faults_.hasAny(FaultCall::malloc);
    return true;
}

void Board::clearFaults() {
    std::lock_guard<std::recursive_mutex> hold(lock);
    InSimulator inside;
    faults_.clear();
    openFaultsArmed = false;
    mallocFaultsArmed = false;
}

// ------------------------------------------------------------- descriptors

Emulated Board::kindOf(int fd) const {
    return isEmulatedDescriptor(fd) ? descriptorTable[fd].kind.load() : Emulated::none;
}

// An emulated device still needs a real descriptor number, so that the
// program's other files never get the same one.
int Board::reserveDescriptor(Emulated kind, int flags) {
    int fd = GLOWSIM_REAL(open)("/dev/null", O_RDWR | (flags & O_CLOEXEC));
    if (fd < 0) return -1;
    if (fd >= descriptorLimit) {
        GLOWSIM_REAL(close)(fd);
        errno = EMFILE;
        return -1;
    }
    descriptorTable[fd].flags = flags;
    descriptorTable[fd].kind = kind;
    return fd;
}

int Board::openContentFile(const std::string &content, int flags) {
    int fd = memfd_create("glowsim", (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0);
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = GLOWSIM_REAL(write)(fd, content.data() + done, content.size() - done);
        if (n <= 0) {
            GLOWSIM_REAL(close)(fd);
            errno = EIO;
            return -1;
        }
        done += size_t(n);
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

std::string Board::contentOf(Emulated kind) const {
    if (kind == Emulated::cmdline) return cmdline_;
    return std::to_string(spiBufsiz_) + "\n";
}

int Board::emulatedOpen(Emulated kind, int flags) {
    switch (kind) {
        case Emulated::spidev:
        case Emulated::mem:
            if (noRoot_) {
                errno = EACCES;
                return -1;
            }
            return reserveDescriptor(kind, flags);
        case Emulated::cmdline:
            if (cmdlineMissing_) {
                errno = ENOENT;
                return -1;
            }
            return openContentFile(contentOf(kind), flags);
        case Emulated::bufsiz:
            return openContentFile(contentOf(kind), flags);
        default:
            errno = ENOENT;
            return -1;
    }
}

void Board::recordOpen(const char *event, const char *path, int flags, int result) {
    if (!tracing(traceCalls)) return;
    RecordLine line(event);
    line.text("path", path).number("flags", flags).number("result", result);
    line.number("errno", result < 0 ? errno : 0);
    emit(line);
}

int Board::open(const char *event, const char *path, int flags, mode_t mode) {
    int result, error = 0;
    {
        ErrnoGuard keepErrno;
        InSimulator inside;
        std::lock_guard<std::recursive_mutex> hold(lock);
        Emulated kind = emulatedPath(path);
        const Fault *fault = faults_.checkPath(FaultCall::open, path, kind != Emulated::none);
        if (fault) {
            result = -1;
            errno = fault->error;
        } else if (kind == Emulated::none) {
            result = GLOWSIM_REAL(open)(path, flags, mode);
        } else {
            result = emulatedOpen(kind, flags);
        }
        error = result < 0 ? errno : 0;
        if (fault || kind != Emulated::none) recordOpen(event, path, flags, result);
    }
    if (result < 0) errno = error;
    return result;
}

namespace {

int flagsOfMode(const char *mode) {
    int flags = 0;
    switch (mode[0]) {
        case 'r':
            flags = O_RDONLY;
            break;
        case 'w':
            flags = O_WRONLY | O_CREAT | O_TRUNC;
            break;
        case 'a':
            flags = O_WRONLY | O_CREAT | O_APPEND;
            break;
        default:
            return -1;
    }
    for (const char *p = mode + 1; *p; ++p) {
        if (*p == '+') flags = (flags & ~O_ACCMODE) | O_RDWR;
        if (*p == 'e') flags |= O_CLOEXEC;
    }
    return flags;
}

}  // namespace

FILE *Board::fopen(const char *path, const char *mode) {
    FILE *result = nullptr;
    int error = 0;
    {
        ErrnoGuard keepErrno;
        InSimulator inside;
        std::lock_guard<std::recursive_mutex> hold(lock);
        Emulated kind = emulatedPath(path);
        bool emulated = kind != Emulated::none;
        // fopen opens the file, so an open fault stands for it as well.
        const Fault *fault = faults_.checkPath(FaultCall::fopen, path, emulated);
        const Fault *openFault = faults_.checkPath(FaultCall::open, path, emulated);
        if (!fault) fault = openFault;
        int flags = mode ? flagsOfMode(mode) : -1;
        int fd = -1;
        if (fault) {
            errno = fault->error;
        } else if (flags < 0) {
            errno = EINVAL;
        } else if (!emulated) {
            result = GLOWSIM_REAL(fopen)(path, mode);
        } else if ((fd = emulatedOpen(kind, flags)) >= 0) {
            result = fdopen(fd, mode);
            if (result == nullptr) {
                int e = errno;
                close(fd);
                errno = e;
            }
        }
        error = result ? 0 : errno;
        if (tracing(traceCalls) && (fault || emulated)) {
            RecordLine line("fopen");
            line.text("path", path).text("mode", mode).number("flags", flags);
            line.number("result", result ? fileno(result) : -1).number("errno", error);
            emit(line);
        }
    }
    if (!result) errno = error;
    return result;
}

// ------------------------------------------------------------------ spidev

int Board::ioctl(int fd, unsigned long request, void *arg) {
    int result, error = 0;
    {
        ErrnoGuard keepErrno;
        InSimulator inside;
        std::lock_guard<std::recursive_mutex> hold(lock);
        const Emulated kind = kindOf(fd);
        const Fault *fault = faults_.checkRequest(request);
        int injected = fault ? fault->error : 0;
        if (kind == Emulated::spidev && isSpiMessageRequest(request)) {
            result = spidevMessage(fd, request, arg, injected);
        } else {
            long long value = LLONG_MIN;
            if (injected) {
                errno = injected;
                result = -1;
            } else if (kind == Emulated::spidev) {
                result = spidevIoctl(request, arg, &value);
            } else {
                errno = ENOTTY;
                result = -1;
            }
            recordIoctl(fd, request, value, result);
        }
        error = result < 0 ? errno : 0;
    }
    if (result < 0) errno = error;
    return result;
}

void Board::recordIoctl(int fd, unsigned long request, long long value, int result) {
    if (!tracing(traceCalls)) return;
    const char *name = spidevRequestName(request);
    char hexName[24];
    if (!name) {
        std::snprintf(hexName, sizeof hexName, "0x%lx", request);
        name = hexName;
    }
    RecordLine line("ioctl");
    line.number("fd", fd).text("name", name).unsignedNumber("request", request);
    if (value != LLONG_MIN) line.number("value", value);
    line.number("result", result).number("errno", result < 0 ? errno : 0);
    emit(line);
}

int Board::spidevIoctl(unsigned long request, void *arg, long long *value) {
    uint64_t user = uint64_t(uintptr_t(arg));
    uint8_t byte = 0;
    uint32_t word = 0;
    auto fail = [](int e) {
        errno = e;
        return -1;
    };
    auto giveByte = [&](uint8_t v) {
        *value = v;
        return copyToProgram(user, &v, 1) ? 0 : fail(EFAULT);
    };
    auto giveWord = [&](uint32_t v) {
        *value = v;
        return copyToProgram(user, &v, 4) ? 0 : fail(EFAULT);
    };
    auto setMode = [&](uint32_t mode) {
        mode &= ~spiDroppedModes;
        if (mode & ~spiSupportedModes) return fail(EINVAL);
        spiMode_ = mode;
        return 0;
    };
    switch (request) {
        case SPI_IOC_RD_MODE:
            return giveByte(uint8_t(spiMode_));
        case SPI_IOC_RD_MODE32:
            return giveWord(spiMode_);
        case SPI_IOC_RD_LSB_FIRST:
            return giveByte((spiMode_ & SPI_LSB_FIRST) ? 1 : 0);
        case SPI_IOC_RD_BITS_PER_WORD:
            return giveByte(spiBitsPerWord_);
        case SPI_IOC_RD_MAX_SPEED_HZ:
            return giveWord(spiSpeedHz_);
        case SPI_IOC_WR_MODE:  // the mode bits above the first byte stay
            if (!copyFromProgram(&byte, user, 1)) return fail(EFAULT);
            *value = byte;
            return setMode((spiMode_ & ~0xFFu) | byte);
        case SPI_IOC_WR_MODE32:
            if (!copyFromProgram(&word, user, 4)) return fail(EFAULT);
            *value = word;
            return setMode(word);
        case SPI_IOC_WR_LSB_FIRST:
            if (!copyFromProgram(&byte, user, 1)) return fail(EFAULT);
            *value = byte;
            spiMode_ = byte ? (spiMode_ | SPI_LSB_FIRST) : (spiMode_ & ~SPI_LSB_FIRST);
            return 0;
        case SPI_IOC_WR_BITS_PER_WORD:  // the controller only shifts bytes
            if (!copyFromProgram(&byte, user, 1)) return fail(EFAULT);
            *value = byte;
            if (byte != 0 && byte != 8) return fail(EINVAL);
            spiBitsPerWord_ = 8;
            return 0;
        case SPI_IOC_WR_MAX_SPEED_HZ:  // 0 is refused and the rate stays
            if (!copyFromProgram(&word, user, 4)) return fail(EFAULT);
            *value = word;
            if (word == 0) return fail(EINVAL);
            spiSpeedHz_ = word;
            return 0;
        default:
            return fail(ENOTTY);
    }
}

namespace {

struct MessageTransfer {
    SpiTransfer t;
    std::vector<uint8_t> tx;  // copied from tx_buf; empty means zeros
};

void recordTransfer(RecordLine &line, const MessageTransfer &m, bool sent) {
    const SpiTransfer &t = m.t;
    line.beginObject(nullptr).unsignedNumber("len", t.len).unsignedNumber("speed_hz", t.speedHz);
    line.unsignedNumber("bits_per_word", t.bitsPerWord).unsignedNumber("cs_change", t.csChange);
    line.unsignedNumber("delay_usecs", t.delayUsecs);
    line.boolean("tx_buf", t.txBuf != 0).boolean("rx_buf", t.rxBuf != 0);
    if (sizeof(void *) < sizeof t.txBuf) {
        // A 32-bit program's addresses fill the lower half of the 64-bit
        // fields; the kernel drops the upper half, which must be 0.
        line.unsignedNumber("tx_buf_upper", t.txBuf >> 32);
        line.unsignedNumber("rx_buf_upper", t.rxBuf >> 32);
    }
    // A transfer without tx_buf sends zeros; a refused message sends nothing.
    if (sent) {
        line.hex("tx", m.tx.data(), m.tx.size(), size_t(t.len) - m.tx.size());
    } else {
        line.hex("tx", nullptr, 0);
    }
    line.endObject();
}

// The checks of the kernel's spidev_message, in its order; 0 or an errno.
int checkMessage(std::vector<MessageTransfer> &list, size_t bufsiz, uint8_t deviceBits) {
    unsigned long long total = 0, txTotal = 0, rxTotal = 0;
    for (MessageTransfer &m : list) {
        total += m.t.len;
        if (total > INT_MAX || m.t.len > INT_MAX) return EMSGSIZE;
        if (m.t.rxBuf) {
            rxTotal += m.t.len;
            if (rxTotal > bufsiz) return EMSGSIZE;
        }
        if (m.t.txBuf) {
            txTotal += m.t.len;
            if (txTotal > bufsiz) return EMSGSIZE;
            m.tx.resize(m.t.len);
            if (!copyFromProgram(m.tx.data(), m.t.txBuf, m.t.len)) return EFAULT;
        }
    }
    for (const MessageTransfer &m : list) {
        uint8_t bits = m.t.bitsPerWord ? m.t.bitsPerWord : deviceBits;
        if (bits != 8) return EINVAL;
    }
    return 0;
}

}  // namespace

int Board::spidevMessage(int fd, unsigned long request, const void *arg, int injected) {
    size_t size = _IOC_SIZE(request);
    std::vector<MessageTransfer> list;
    int error = 0;
    if (size % sizeof(SpiTransfer) != 0) {
        error = EINVAL;
    } else {
        list.resize(size / sizeof(SpiTransfer));
        for (size_t i = 0; i < list.size() && !error; ++i) {
            if (!copyFromProgram(&list[i].t, uint64_t(uintptr_t(arg)) + 32 * i, 32)) error = EFAULT;
        }
        if (error) list.clear();
    }
    if (!error) error = injected;
    if (!error) error = checkMessage(list, spiBufsiz_, spiBitsPerWord_);
    long long total = 0;
    if (!error) {
        for (const MessageTransfer &m : list) {
            uint32_t speed = m.t.speedHz ? m.t.speedHz : spiSpeedHz_;
            if (m.tx.empty()) {
                sendZerosToStrip(m.t.len, speed);
            } else {
                sendToStrip(m.tx.data(), m.tx.size(), speed);
            }
            total += m.t.len;
        }
        // Nothing comes back on MISO: the strip has no data output to the board.
        for (const MessageTransfer &m : list) {
            if (!m.t.rxBuf || m.t.len == 0) continue;
            std::vector<uint8_t> zeros(m.t.len, 0);
            if (!copyToProgram(m.t.rxBuf, zeros.data(), zeros.size())) error = EFAULT;
        }
    }
    int result = error ? -1 : int(total);
    if (tracing(traceSpi)) {
        RecordLine line("message");
        line.number("fd", fd).unsignedNumber("request", request);
        line.number("result", result).number("errno", error);
        line.beginList("transfers");
        for (const MessageTransfer &m : list) recordTransfer(line, m, !error);
        line.endList();
        emit(line);
    }
    if (error) errno = error;
    return result;
}

ssize_t Board::write(int fd, const void *buf, size_t count) {
    ssize_t result;
    int error = 0;
    {
        ErrnoGuard keepErrno;
        InSimulator inside;
        std::lock_guard<std::recursive_mutex> hold(lock);
        const Emulated kind = kindOf(fd);
        const Fault *fault = faults_.check(FaultCall::write);
        std::vector<uint8_t> bytes;
        if (kind != Emulated::spidev) {
            // /dev/mem takes no writes of interest: behave as the null device
            result = fault && fault->error ? (errno = fault->error, -1) : ssize_t(count);
        } else if (fault && fault->error) {
            errno = fault->error;
            result = -1;
        } else if (count > spiBufsiz_) {
            errno = EMSGSIZE;
            result = -1;
        } else {
            size_t sent = fault && fault->shortWrite ? count / 2 : count;
            bytes.resize(sent);
            if (!copyFromProgram(bytes.data(), uint64_t(uintptr_t(buf)), sent)) {
                errno = EFAULT;
                result = -1;
                bytes.clear();
            } else {
                sendToStrip(bytes.data(), bytes.size(), spiSpeedHz_);
                result = ssize_t(sent);
            }
        }
        error = result < 0 ? errno : 0;
        if (tracing(traceSpi)) {
            RecordLine line("write");
            line.number("fd", fd).unsignedNumber("len", count).number("result", result);
            line.number("errno", error).hex("tx", bytes.data(), result < 0 ? 0 : bytes.size());
            emit(line);
        }
    }
    if (result < 0) errno = error;
    return result;
}

ssize_t Board::read(int fd, void *buf, size_t count) {
    ssize_t result;
    int error = 0;
    {
        ErrnoGuard keepErrno;
        InSimulator inside;
        std::lock_guard<std::recursive_mutex> hold(lock);
        const Emulated kind = kindOf(fd);
        if (kind != Emulated::spidev) {
            result = 0;
        } else if (count > spiBufsiz_) {
            errno = EMSGSIZE;
            result = -1;
        } else {
            // A read clocks the bus too, with zeros on MOSI.
            std::vector<uint8_t> zeros(count, 0);
            if (!copyToProgram(uint64_t(uintptr_t(buf)), zeros.data(), count)) {
                errno = EFAULT;
                result = -1;
            } else {
                sendZerosToStrip(count, spiSpeedHz_);
                result = ssize_t(count);
            }
        }
        error = result < 0 ? errno : 0;
        if (tracing(traceSpi)) {
            RecordLine line("read");
            line.number("fd", fd).unsignedNumber("len", count).number("result", result);
            line.number("errno", error);
            emit(line);
        }
    }
    if (result < 0) errno = error;
    return result;
}

int Board::close(int fd) {
    int result, error = 0;
    {
        ErrnoGuard keepErrno;
        InSimulator inside;
        std::lock_guard<std::recursive_mutex> hold(lock);
        const Fault *fault = faults_.check(FaultCall::close);
        // As in the kernel, the descriptor is gone even when close reports an error.
        if (isEmulatedDescriptor(fd)) descriptorTable[fd].kind = Emulated::none;
        result = GLOWSIM_REAL(close)(fd);
        if (fault && fault->error) {
            errno = fault->error;
            result = -1;
        }
        error = result < 0 ? errno : 0;
        if (tracing(traceCalls)) {
            RecordLine line("close");
            line.number("fd", fd).number("result", result).number("errno", error);
            emit(line);
        }
    }
    if (result < 0) errno = error;
    return result;
}

void Board::duplicated(int fd, int copy) {
    ErrnoGuard keepErrno;
    InSimulator inside;
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (fd == copy || copy < 0 || copy >= descriptorLimit) return;
    Emulated kind = kindOf(fd);
    descriptorTable[copy].flags = kind == Emulated::none ? 0 : descriptorTable[fd].flags;
    descriptorTable[copy].kind = kind;
    if (tracing(traceCalls)) {
        RecordLine line("dup");
        line.number("fd", fd).number("result", copy).number("errno", 0);
        emit(line);
    }
}

// ----------------------------------------------------------------- /dev/mem

void *Board::mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
    void *result = MAP_FAILED;
    int error = 0;
    {
        ErrnoGuard keepErrno;
        InSimulator inside;
        std::lock_guard<std::recursive_mutex> hold(lock);
        const Emulated kind = kindOf(fd);
        const Fault *fault = faults_.check(FaultCall::mmap);
        if (fault && fault->error) {
            errno = fault->error;
        } else if (kind != Emulated::mem) {
            errno = ENODEV;
        } else if ((offset != gpioBlockLow && offset != gpioBlockHigh) || length == 0 ||
                   length > gpioPageSize) {
            errno = EINVAL;
        } else {
            result = mapGpioPage(addr, flags);
        }
        error = result == MAP_FAILED ? errno : 0;
        if (tracing(traceCalls)) {
            RecordLine line("mmap");
            line.number("offset", offset).unsignedNumber("length", length).number("prot", prot);
            line.number("flags", flags).number("result", result == MAP_FAILED ? -1 : 0);
            line.number("errno", error);
            emit(line);
        }
    }
    if (result == MAP_FAILED) errno = error;
    return result;
}

void *Board::mapGpioPage(void *addr, int flags) {
    int pageFlags = MAP_PRIVATE | MAP_ANONYMOUS | (flags & MAP_FIXED);
    int prot = regsUntraced_ ? PROT_READ | PROT_WRITE : PROT_NONE;
    void *page = GLOWSIM_REAL(mmap)(addr, gpioPageSize, prot, pageFlags, -1, 0);
    if (page == MAP_FAILED || regsUntraced_) return page;
    if (!traceRegisterPage(page, gpioPageSize, &gpio_)) {
        int e = errno;
        munmap(page, gpioPageSize);
        errno = e;
        return MAP_FAILED;
    }
    return page;
}

bool Board::failMalloc(size_t size) {
    ErrnoGuard keepErrno;
    InSimulator inside;
    std::lock_guard<std::recursive_mutex> hold(lock);
    const Fault *fault = faults_.checkSize(size);
    if (!fault) return false;
    if (tracing(traceCalls)) {
        RecordLine line("malloc");
        line.unsignedNumber("size", size).number("result", 0).number("errno", ENOMEM);
        emit(line);
    }
    return true;
}

// ------------------------------------------------------------------- strip

void Board::sendToStrip(const uint8_t *bytes, size_t count, uint32_t speedHz) {
    if (nullSpi_ || count == 0) return;
    beginFeed("spi", speedHz);
    uint64_t period = periodPsAt(speedHz);
    if (spiMode_ & SPI_LSB_FIRST) {
        for (size_t i = 0; i < count; ++i) strip_.clockByte(reverseBits(bytes[i]), period);
    } else {
        strip_.clockBytes(bytes, count, period);
    }
}

void Board::sendZerosToStrip(size_t count, uint32_t speedHz) {
    if (nullSpi_ || count == 0) return;
    beginFeed("spi", speedHz);
    strip_.clockZeroBytes(count, periodPsAt(speedHz));
}

void Board::beginFeed(const char *transport, uint32_t speedHz) {
    feeding_ = transport;
    feedSpeedHz_ = speedHz;
    if (strip_.pendingBits() == 0) frameTransport_ = transport;
}

void Board::pinsBecameOutputs(uint32_t pins) {
    for (int pin = 0; pin < 32; ++pin) {
        if (!(pins & (1u << pin))) continue;
        if (dataPin_ < 0) {
            dataPin_ = pin;
        } else if (clockPin_ < 0 && pin != dataPin_) {
            clockPin_ = pin;
        }
    }
}

// The GPIO wire has no rate of its own: each bit lasts as long as the program
// took from the previous rising edge.
void Board::clockRisingEdge(bool bit, uint64_t seq) {
    if (tracing(tracePulses)) {
        RecordLine line("pulse");
        line.unsignedNumber("seq", seq).number("bit", bit ? 1 : 0);
        emit(line);
    }
    uint64_t now = monotonicNs();
    uint64_t period = lastEdgeNs_ ? (now - lastEdgeNs_) * 1000 : lastPeriodPs_;
    lastEdgeNs_ = now;
    lastPeriodPs_ = period;
    beginFeed("gpio", 0);
    strip_.clockBit(bit, period);
}

void Board::onFrame(const StripFrame &frame) {
    if (tracing(traceFrames)) {
        uint64_t speed = feedSpeedHz_;
        if (std::strcmp(frameTransport_, "gpio") == 0) {
            speed = frame.wirePs ? frame.bits * 1000000000000ull / frame.wirePs : 0;
        }
        RecordLine line("frame");
        line.unsignedNumber("n", frame.number).text("transport", frameTransport_);
        line.unsignedNumber("bits", frame.bits).unsignedNumber("wire_ns", frame.wirePs / 1000);
        line.unsignedNumber("speed_hz", speed).beginList("leds");
        for (const LedColour &c : frame.leds) {
            line.beginList(nullptr).item(c.r).item(c.g).item(c.b).item(c.brightness).endList();
        }
        line.endList().numberList("latched", frame.latched);
        line.numberList("malformed", frame.malformed);
        line.boolean("cut_short", frame.cutShort);
        emit(line);
    }
    frameTransport_ = feeding_;
}

void Board::flushFrame() {
    ErrnoGuard keepErrno;
    InSimulator inside;
    std::lock_guard<std::recursive_mutex> hold(lock);
    strip_.flush();
    lastEdgeNs_ = 0;
}

void Board::recordExit(int status) {
    ErrnoGuard keepErrno;
    InSimulator inside;
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (exited_) return;
    strip_.flush();
    exited_ = true;
    RecordLine line("exit");
    line.number("status", status);
    emit(line);
}

}  // namespace glowsim
