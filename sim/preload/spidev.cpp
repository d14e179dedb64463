#include "spidev.h"

#include <linux/spi/spidev.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "user_copy.h"

namespace glowsim {

namespace {

// Every SPI_IOC_MESSAGE(N) is the same request but for the size it carries.
constexpr unsigned long iocSizeBits = static_cast<unsigned long>(_IOC_SIZEMASK) << _IOC_SIZESHIFT;

const struct {
    const char *name;
    unsigned long request;
} spidevRequests[] = {
    {"RD_MODE", SPI_IOC_RD_MODE},
    {"WR_MODE", SPI_IOC_WR_MODE},
    {"RD_LSB_FIRST", SPI_IOC_RD_LSB_FIRST},
    {"WR_LSB_FIRST", SPI_IOC_WR_LSB_FIRST},
    {"RD_BITS_PER_WORD", SPI_IOC_RD_BITS_PER_WORD},
    {"WR_BITS_PER_WORD", SPI_IOC_WR_BITS_PER_WORD},
    {"RD_MAX_SPEED_HZ", SPI_IOC_RD_MAX_SPEED_HZ},
    {"WR_MAX_SPEED_HZ", SPI_IOC_WR_MAX_SPEED_HZ},
    {"RD_MODE32", SPI_IOC_RD_MODE32},
    {"WR_MODE32", SPI_IOC_WR_MODE32},
};

// Mode bits of include/uapi/linux/spi/spi.h newer than the headers we build with.
constexpr uint32_t spiRxCphaFlip = 1u << 16;
constexpr uint32_t spiMosiIdleLow = 1u << 17;

// The mode bits spidev takes from a program (SPI_MODE_MASK); any other is
// refused before the SPI core sees it.
constexpr uint32_t spidevModes = SPI_CPHA | SPI_CPOL | SPI_CS_HIGH | SPI_LSB_FIRST | SPI_3WIRE |
                                 SPI_LOOP | SPI_NO_CS | SPI_READY | SPI_TX_DUAL | SPI_TX_QUAD |
                                 SPI_TX_OCTAL | SPI_RX_DUAL | SPI_RX_QUAD | SPI_RX_OCTAL |
                                 spiRxCphaFlip | SPI_3WIRE_HIZ | spiMosiIdleLow;
// The SPI core drops the wider buses' bits a controller lacks and refuses any
// other bit it lacks; CS_WORD it would do in software.
constexpr uint32_t wideBusModes =
    SPI_TX_DUAL | SPI_TX_QUAD | SPI_TX_OCTAL | SPI_RX_DUAL | SPI_RX_QUAD | SPI_RX_OCTAL;

bool moreThanOne(uint32_t bits) { return (bits & (bits - 1)) != 0; }

static_assert(sizeof(spi_ioc_transfer) == 32, "spi_ioc_transfer is 32 bytes on every build");

struct MessageTransfer {
    spi_ioc_transfer t;
    std::vector<uint8_t> tx;  // copied from tx_buf; empty means zeros
    bool shifted = false;     // the controller clocked it out
};

// The SPI core hands the controller only a transfer with a buffer
// (spi_transfer_one_message), and the BCM2835 driver asks for no dummy ones
// (no SPI_CONTROLLER_MUST_TX): a length without a buffer shifts nothing.
bool isBufferless(const spi_ioc_transfer &t) { return t.len > 0 && !t.tx_buf && !t.rx_buf; }

// spidev_message keeps each transfer's bytes in its bounce buffers at a
// distance of its length rounded up to ARCH_DMA_MINALIGN.
unsigned long long alignedLength(uint32_t len, unsigned align) {
    return (static_cast<unsigned long long>(len) + align - 1) / align * align;
}

// The checks of the kernel's spidev_message, in its order; 0 or an errno.
int checkMessage(std::vector<MessageTransfer> &list, size_t bufsiz, unsigned align,
                 uint8_t deviceBits) {
    unsigned long long total = 0, txTotal = 0, rxTotal = 0;
    for (MessageTransfer &m : list) {
        total += m.t.len;
        if (total > INT_MAX || m.t.len > INT_MAX) return EMSGSIZE;
        if (m.t.rx_buf) {
            rxTotal += alignedLength(m.t.len, align);
            if (rxTotal > bufsiz) return EMSGSIZE;
        }
        if (m.t.tx_buf) {
            txTotal += alignedLength(m.t.len, align);
            if (txTotal > bufsiz) return EMSGSIZE;
            m.tx.resize(m.t.len);
            if (!copyFromProgram(m.tx.data(), m.t.tx_buf, m.t.len)) return EFAULT;
        }
    }
    for (const MessageTransfer &m : list) {
        uint8_t bits = m.t.bits_per_word ? m.t.bits_per_word : deviceBits;
        if (bits != 8) return EINVAL;
    }
    return 0;
}

// A transfer without a rate of its own goes at the device's.
uint32_t rateOf(const spi_ioc_transfer &t, uint32_t deviceHz) {
    return t.speed_hz ? t.speed_hz : deviceHz;
}

void recordMessageTransfer(RecordLine &line, const MessageTransfer &m, uint32_t deviceHz) {
    const spi_ioc_transfer &t = m.t;
    line.beginObject(nullptr).unsignedNumber("len", t.len).unsignedNumber("speed_hz", t.speed_hz);
    line.unsignedNumber("rate_hz", rateOf(t, deviceHz));
    line.unsignedNumber("bits_per_word", t.bits_per_word).unsignedNumber("cs_change", t.cs_change);
    line.unsignedNumber("delay_usecs", t.delay_usecs);
    line.boolean("tx_buf", t.tx_buf != 0).boolean("rx_buf", t.rx_buf != 0);
    if (sizeof(void *) < sizeof t.tx_buf) {
        // A 32-bit program's addresses fill the lower half of the 64-bit
        // fields; the kernel drops the upper half, which must be 0.
        line.unsignedNumber("tx_buf_upper", t.tx_buf >> 32);
        line.unsignedNumber("rx_buf_upper", t.rx_buf >> 32);
    }
    // What reached the wire: the transmit bytes, zeros for a transfer that
    // only receives, nothing for a skipped transfer or a refused message.
    line.boolean("shifted", m.shifted);
    if (m.shifted) {
        line.hex("tx", m.tx.data(), m.tx.size(), size_t(t.len) - m.tx.size());
    } else {
        line.hex("tx", nullptr, 0);
    }
    line.endObject();
}

int fail(int error) {
    errno = error;
    return -1;
}

}  // namespace

unsigned long spidevRequestByName(const char *name) {
    for (const auto &r : spidevRequests) {
        if (std::strcmp(r.name, name) == 0) return r.request;
    }
    return 0;
}

bool isSpiMessageRequest(unsigned long request) {
    return (request & ~iocSizeBits) == (SPI_IOC_MESSAGE(1) & ~iocSizeBits);
}

const char *spidevRequestName(unsigned long request) {
    if (isSpiMessageRequest(request)) return "MESSAGE";
    for (const auto &r : spidevRequests) {
        if (r.request == request) return r.name;
    }
    return nullptr;
}

// The device's lock for the whole of a call: a call of another thread waits
// until this one is done.
class Spidev::InUse {
  public:
    explicit InUse(Spidev &device) : device_(device) {
        while (device_.inUse_) device_.waits_.waitForChange();
        device_.inUse_ = true;
    }
    ~InUse() {
        device_.inUse_ = false;
        device_.waits_.announceChange();
    }
    InUse(const InUse &) = delete;
    InUse &operator=(const InUse &) = delete;

  private:
    Spidev &device_;
};

Spidev::Spidev(const Scenario &scenario, RecordWriter &record, FaultList &faults, CallWaits &waits,
               StripFeed &feed, SpiDeviceId device)
    : DeviceNode(spidevPath(device), record, faults, waits),
      feed_(feed),
      device_(device),
      controllerModes_(spiControllerOnBus(device.bus)->modeBits),
      speedHz_(scenario.spiMaxHz),
      bufsiz_(scenario.spiBufsiz),
      align_(scenario.spiAlign) {}

int Spidev::ioctl(int fd, unsigned long request, void *arg) {
    const Fault *fault = faults_.checkRequest(request);
    InUse device(*this);
    if (isSpiMessageRequest(request)) return message(fd, request, arg, fault);
    fault = holdIfHeld(fault);
    long long value = LLONG_MIN;
    int result = fault ? fail(fault->error) : setting(request, arg, &value);
    recordIoctl(fd, request, spidevRequestName(request), value, result);
    return result;
}

// With SPI_NO_CS the SPI core leaves the device's chip select alone
// (spi_set_cs); else it asserts it for the whole of each message.
SpiWires Spidev::wires() const {
    return {device_.bus, (mode_ & SPI_NO_CS) ? -1 : int(device_.chipSelect)};
}

RecordLine Spidev::requestLine(const char *event, int fd) const {
    RecordLine line = callLine(event, fd);
    line.unsignedNumber("bus", device_.bus).number("ce", wires().assertedChipSelect);
    feed_.recordStripsReached(line);
    return line;
}

// spi_setup's checks of a new mode, in its order (__spi_setup), against the
// bits of the device's controller; on failure the mode stays as it was.
int Spidev::setUpMode(uint32_t mode) {
    if (moreThanOne(mode & (SPI_TX_DUAL | SPI_TX_QUAD)) ||
        moreThanOne(mode & (SPI_RX_DUAL | SPI_RX_QUAD))) {
        recordKernelLog(
            "setup: can not select any two of dual, quad and no-rx/tx at the same time");
        return fail(EINVAL);
    }
    if ((mode & SPI_3WIRE) && (mode & wideBusModes)) return fail(EINVAL);
    uint32_t unsupported = mode & ~(controllerModes_ | SPI_CS_WORD);
    if (unsupported & wideBusModes) {
        recordKernelLog("setup: ignoring unsupported mode bits %x",
                        unsigned(unsupported & wideBusModes));
        mode &= ~(unsupported & wideBusModes);
        unsupported &= ~wideBusModes;
    }
    if (unsupported) {
        recordKernelLog("setup: unsupported mode bits %x", unsigned(unsupported));
        return fail(EINVAL);
    }
    mode_ = mode;
    return 0;
}

// The requests that read or write one of the device's settings; `value` is
// the one written, or the one read back.
int Spidev::setting(unsigned long request, void *arg, long long *value) {
    uint64_t user = uint64_t(uintptr_t(arg));
    uint8_t byte = 0;
    uint32_t word = 0;
    auto giveByte = [&](uint8_t v) {
        *value = v;
        return copyToProgram(user, &v, 1) ? 0 : fail(EFAULT);
    };
    auto giveWord = [&](uint32_t v) {
        *value = v;
        return copyToProgram(user, &v, 4) ? 0 : fail(EFAULT);
    };
    switch (request) {
        case SPI_IOC_RD_MODE:
            return giveByte(uint8_t(mode_));
        case SPI_IOC_RD_MODE32:
            return giveWord(mode_);
        case SPI_IOC_RD_LSB_FIRST:
            return giveByte((mode_ & SPI_LSB_FIRST) ? 1 : 0);
        case SPI_IOC_RD_BITS_PER_WORD:
            return giveByte(bitsPerWord_);
        case SPI_IOC_RD_MAX_SPEED_HZ:
            return giveWord(speedHz_);
        case SPI_IOC_WR_MODE:  // the whole mode: the bits above the first byte clear
            if (!copyFromProgram(&byte, user, 1)) return fail(EFAULT);
            *value = byte;
            return setUpMode(byte);
        case SPI_IOC_WR_MODE32:
            if (!copyFromProgram(&word, user, 4)) return fail(EFAULT);
            *value = word;
            return (word & ~spidevModes) ? fail(EINVAL) : setUpMode(word);
        case SPI_IOC_WR_LSB_FIRST:  // which the controller refuses
            if (!copyFromProgram(&byte, user, 1)) return fail(EFAULT);
            *value = byte;
            return setUpMode(byte ? (mode_ | SPI_LSB_FIRST) : (mode_ & ~SPI_LSB_FIRST));
        case SPI_IOC_WR_BITS_PER_WORD:  // the controller only shifts bytes
            if (!copyFromProgram(&byte, user, 1)) return fail(EFAULT);
            *value = byte;
            if (byte != 0 && byte != 8) return fail(EINVAL);
            bitsPerWord_ = 8;
            return 0;
        case SPI_IOC_WR_MAX_SPEED_HZ:  // 0 is refused and the rate stays
            if (!copyFromProgram(&word, user, 4)) return fail(EFAULT);
            *value = word;
            if (word == 0) return fail(EINVAL);
            speedHz_ = word;
            return 0;
        default:
            return fail(ENOTTY);
    }
}

// A held message waits once the kernel has taken its transfers and bytes,
// while the controller would shift them out.
int Spidev::message(int fd, unsigned long request, const void *arg, const Fault *fault) {
    const bool held = fault && fault->hold;
    const int injected = fault ? fault->error : 0;
    size_t size = _IOC_SIZE(request);
    std::vector<MessageTransfer> list;
    int error = 0;
    if (size % sizeof(spi_ioc_transfer) != 0) {
        error = EINVAL;
    } else {
        list.resize(size / sizeof(spi_ioc_transfer));
        uint64_t at = uint64_t(uintptr_t(arg));
        for (size_t i = 0; i < list.size() && !error; ++i) {
            if (!copyFromProgram(&list[i].t, at + i * sizeof(spi_ioc_transfer),
                                 sizeof(spi_ioc_transfer))) {
                error = EFAULT;
            }
        }
        if (error) list.clear();
    }
    if (!error) error = injected;
    if (!error) error = checkMessage(list, bufsiz_, align_, bitsPerWord_);
    if (held) waits_.holdUntilReleased();
    long long total = 0;
    bool accepted = !error;
    feed_.beginRequest();
    if (accepted) {
        for (MessageTransfer &m : list) {
            uint32_t speed = rateOf(m.t, speedHz_);
            m.shifted = !isBufferless(m.t);
            if (!m.t.tx_buf && m.t.rx_buf) {
                feed_.shiftOutZeros(wires(), m.t.len, speed);
            } else if (m.t.tx_buf) {
                feed_.shiftOut(wires(), m.tx.data(), m.tx.size(), speed);
            }
            // The core counts a skipped transfer as done all the same.
            total += m.t.len;
        }
        // Nothing comes back on MISO: the strip has no data output to the board.
        for (const MessageTransfer &m : list) {
            if (!m.t.rx_buf || m.t.len == 0) continue;
            std::vector<uint8_t> zeros(m.t.len, 0);
            if (!copyToProgram(m.t.rx_buf, zeros.data(), zeros.size())) error = EFAULT;
        }
    }
    int result = error ? -1 : int(total);
    if (record_.tracing(traceSpi)) {
        RecordLine line = requestLine("message", fd);
        line.unsignedNumber("request", request);
        line.number("result", result).number("errno", error);
        if (held) line.boolean("held", true);
        line.beginList("transfers");
        for (const MessageTransfer &m : list) recordMessageTransfer(line, m, speedHz_);
        line.endList();
        record_.emit(line);
    }
    for (const MessageTransfer &m : list) {
        if (accepted && isBufferless(m.t))
            recordKernelLog("Bufferless transfer has length %u", unsigned(m.t.len));
    }
    if (error) errno = error;
    return result;
}

// A line of the kernel's log, as dev_err and dev_warn print it: the driver's
// name and the device's, "spi<bus>.<cs>", before the text. Recorded whatever
// the trace, since it tells of bits that never reached the strip.
void Spidev::recordKernelLog(const char *format, ...) {
    char text[160];
    int prefix =
        std::snprintf(text, sizeof text, "spidev spi%u.%u: ", device_.bus, device_.chipSelect);
    va_list args;
    va_start(args, format);
    std::vsnprintf(text + prefix, sizeof text - size_t(prefix), format, args);
    va_end(args);
    RecordLine line("kernel");
    line.text("text", text);
    record_.emit(line);
}

ssize_t Spidev::write(int fd, const void *buf, size_t count) {
    const Fault *fault = faults_.check(FaultCall::write);
    InUse device(*this);
    const bool held = fault && fault->hold;
    std::vector<uint8_t> bytes;
    ssize_t result;
    if (fault && fault->error) {
        result = fail(fault->error);
    } else if (count > bufsiz_) {
        result = fail(EMSGSIZE);
    } else {
        size_t sent = fault && fault->shortWrite ? count / 2 : count;
        bytes.resize(sent);
        if (!copyFromProgram(bytes.data(), uint64_t(uintptr_t(buf)), sent)) {
            result = fail(EFAULT);
            bytes.clear();
        } else {
            result = ssize_t(sent);
        }
    }
    // Held once the kernel has the bytes, before the controller shifts them
    // out: the request's strips are counted from here to its record line,
    // with no other thread's request in between.
    if (held && result >= 0) waits_.holdUntilReleased();
    feed_.beginRequest();
    if (result >= 0) feed_.shiftOut(wires(), bytes.data(), bytes.size(), speedHz_);
    if (record_.tracing(traceSpi)) {
        RecordLine line = requestLine("write", fd);
        line.unsignedNumber("len", count).unsignedNumber("rate_hz", speedHz_);
        line.number("result", result).number("errno", result < 0 ? errno : 0);
        if (held) line.boolean("held", true);
        line.hex("tx", bytes.data(), result < 0 ? 0 : bytes.size());
        record_.emit(line);
    }
    return result;
}

ssize_t Spidev::read(int fd, void *buf, size_t count) {
    InUse device(*this);
    ssize_t result;
    feed_.beginRequest();
    if (count > bufsiz_) {
        result = fail(EMSGSIZE);
    } else {
        // A read clocks the bus too, with zeros on MOSI.
        std::vector<uint8_t> zeros(count, 0);
        if (!copyToProgram(uint64_t(uintptr_t(buf)), zeros.data(), count)) {
            result = fail(EFAULT);
        } else {
            feed_.shiftOutZeros(wires(), count, speedHz_);
            result = ssize_t(count);
        }
    }
    if (record_.tracing(traceSpi)) {
        RecordLine line = requestLine("read", fd);
        line.unsignedNumber("len", count).unsignedNumber("rate_hz", speedHz_);
        line.number("result", result).number("errno", result < 0 ? errno : 0);
        record_.emit(line);
    }
    return result;
}

}  // namespace glowsim
