// A stand-in for a program that drives a strip, for the simulator's own tests:
// each argument is one step of device calls or register accesses, done
// through the preload library exactly as a program would do it. Each step
// prints one line: "ok <result>" or "err <errno name>".
//
//   spi-open                     open /dev/spidev0.0 (O_RDWR)
//   open-rw:<path>               open any path O_RDWR as the descriptor the SPI
//                                steps (ioctl, write, read, map) use
//   ioctl:<name>:<value>         a spidev request, e.g. ioctl:WR_MAX_SPEED_HZ:8000000
//   msg:<hex body>:<end bytes>[:<speed>]   one SPI_IOC_MESSAGE(3) frame: 4 zero
//                                bytes, the body, the end bytes (each from a tx buffer)
//   xfer:<t>,<t>...              one SPI_IOC_MESSAGE(N); each transfer is t=<hex>
//                                (those bytes), t<len> (zeros), r<len> (receive
//                                only), b<len> (both) or n<len> (no buffer)
//   rawmsg:<size>                SPI_IOC_MESSAGE with an ioctl size of <size>
//   bpw:<bits>                   a one-transfer message with that bits_per_word
//   write:<hex>                  one write() of those bytes
//   read:<n>                     one read() of n bytes
//   spi-close                    close the SPI descriptor
//   spi-dup                      the SPI descriptor becomes a dup() of itself
//   dup2-over-spi                dup2() of standard input onto the SPI descriptor
//   map:<length>                 mmap() of the SPI descriptor, shared, at offset 0
//   frames:<count>:<leds>        count SPI frames of that many LEDs, each a message
//                                and a usleep(1), every one of other colours
//   gpio-open[:<offset>]         open /dev/mem, mmap its GPIO block, close it
//   gpiomem-open:<path>[:<length>[:<offset>]]  open a gpiomem node, mmap
//                                <length> bytes of it (default 4096) at <offset>
//                                (default 0), close it
//   gpio-out:<data>,<clock>      make both pins outputs, driven low
//   rp1-out:<data>,<clock>[:<skip>]  the same on RP1's window, as pinctrl does
//                                it, leaving out one step when <skip> names it
//                                (funcsel, pad or oe); bang then goes through
//                                RP1's SET and CLR aliases of OUT
//   gpio-in:<pin>                make the pin an input
//   bang:<hex body>:<end pulses> a bit-banged frame on the two output pins
//   reg-read:<word>              read a register word, prints its value
//   reg-write:<word>:<value>     write a register word
//   reg-or:<word>:<value>        one instruction that reads, ORs and writes a word
//   reg-bytes                    write GPSET0 with an 8-bit store (must be refused)
//   fopen:<path>                 read a whole file through fopen, prints it
//   hexfile:<path>               read a whole file through fopen, prints its bytes in hex
//   open:<path>                  open a file read-only, prints the descriptor
//   create:<path>:<hex>          create (or empty) a file and write those bytes to it
//   close-each:<first>:<last>    close() every descriptor from first to last
//   dup2-each:<first>:<last>     dup2() of standard input onto each of them
//   close-range:<first>          close_range(first, ~0U, 0), as Python 3 closes
//   closefrom:<first>            closefrom(first); both err ENOSYS where the C
//                                library has none
//   fork                         fork(); the child exits at once, the parent waits
//                                for it and prints its wait status
//   children:<n>                 fork n children, which run the steps after this
//                                one and exit; the parent waits for them all and
//                                runs none of those steps
//   malloc:<size>                malloc(size), prints 1 if it gave memory, 0 if not
//   fault:<faults>               glowsim_fault(faults)
//   flush                        glowsim_flush()
//   sleep                        usleep(1), which also ends the pending frame
//   crash                        a real segmentation fault outside the registers
//   trap                         a breakpoint trap of the program's own
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int spiFd = -1;
volatile uint32_t *gpio = nullptr;
uint32_t dataBit = 0, clockBit = 0;
constexpr uint32_t gpset0 = 0x1C / 4, gpclr0 = 0x28 / 4;
// Where bang sets and clears the lines: GPSET0 and GPCLR0, or RP1's aliases.
uint32_t setWord = gpset0, clearWord = gpclr0;

// RP1's window, bank 0: CTRL of pin n, the pad of pin n, SYS_RIO's OUT and
// OE, and the aliases that set or clear the bits written.
constexpr uint32_t rp1SetAlias = 0x2000 / 4, rp1ClearAlias = 0x3000 / 4;
constexpr uint32_t rp1Out = 0x10000 / 4, rp1Oe = 0x10004 / 4;
uint32_t rp1Control(unsigned pin) { return (8 * pin + 4) / 4; }
uint32_t rp1Pad(unsigned pin) { return (0x20000 + 4 + 4 * pin) / 4; }

std::vector<std::string> split(const std::string &text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t at = text.find(sep, start);
        parts.push_back(text.substr(start, at == std::string::npos ? at : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

std::vector<uint8_t> fromHex(const std::string &hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(uint8_t(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    }
    return bytes;
}

unsigned long number(const std::string &text) { return std::strtoul(text.c_str(), nullptr, 0); }
// Physical addresses reach past 4 GiB, which a 32-bit long does not.
unsigned long long address(const std::string &text) {
    return std::strtoull(text.c_str(), nullptr, 0);
}

// strerrorname_np arrived in glibc 2.32; the boards' Debian 11 has 2.31.
const char *errnoName(int error) {
#define GLOWSIM_ERRNO_NAME(e) \
    case e:                   \
        return #e;
    switch (error) {
        GLOWSIM_ERRNO_NAME(EPERM)
        GLOWSIM_ERRNO_NAME(ENOENT)
        GLOWSIM_ERRNO_NAME(EINTR)
        GLOWSIM_ERRNO_NAME(EIO)
        GLOWSIM_ERRNO_NAME(ENXIO)
        GLOWSIM_ERRNO_NAME(EBADF)
        GLOWSIM_ERRNO_NAME(EAGAIN)
        GLOWSIM_ERRNO_NAME(ENOMEM)
        GLOWSIM_ERRNO_NAME(EACCES)
        GLOWSIM_ERRNO_NAME(EFAULT)
        GLOWSIM_ERRNO_NAME(EBUSY)
        GLOWSIM_ERRNO_NAME(EEXIST)
        GLOWSIM_ERRNO_NAME(ENODEV)
        GLOWSIM_ERRNO_NAME(EINVAL)
        GLOWSIM_ERRNO_NAME(ENFILE)
        GLOWSIM_ERRNO_NAME(EMFILE)
        GLOWSIM_ERRNO_NAME(ENOTTY)
        GLOWSIM_ERRNO_NAME(ENOSPC)
        GLOWSIM_ERRNO_NAME(EROFS)
        GLOWSIM_ERRNO_NAME(EPIPE)
        GLOWSIM_ERRNO_NAME(ERANGE)
        GLOWSIM_ERRNO_NAME(EMSGSIZE)
        GLOWSIM_ERRNO_NAME(ETIMEDOUT)
        GLOWSIM_ERRNO_NAME(ESHUTDOWN)
        GLOWSIM_ERRNO_NAME(EPROTO)
        GLOWSIM_ERRNO_NAME(EOPNOTSUPP)
        GLOWSIM_ERRNO_NAME(ECOMM)
        GLOWSIM_ERRNO_NAME(ENOSYS)
        default:
            return "E?";
    }
#undef GLOWSIM_ERRNO_NAME
}

void report(long result) {
    if (result < 0) {
        std::printf("err %s\n", errnoName(errno));
    } else {
        std::printf("ok %ld\n", result);
    }
}

template <typename T>
T *control(const char *name) {
    void *fn = dlsym(RTLD_DEFAULT, name);
    if (!fn) {
        std::printf("no %s: not running on the simulator\n", name);
        std::exit(3);
    }
    return reinterpret_cast<T *>(fn);
}

long spiIoctl(const std::string &name, unsigned long value) {
    struct Request {
        const char *name;
        unsigned long request;
        int width;
    } requests[] = {
        {"WR_MODE", SPI_IOC_WR_MODE, 1},
        {"RD_MODE", SPI_IOC_RD_MODE, 1},
        {"WR_LSB_FIRST", SPI_IOC_WR_LSB_FIRST, 1},
        {"RD_LSB_FIRST", SPI_IOC_RD_LSB_FIRST, 1},
        {"WR_BITS_PER_WORD", SPI_IOC_WR_BITS_PER_WORD, 1},
        {"RD_BITS_PER_WORD", SPI_IOC_RD_BITS_PER_WORD, 1},
        {"WR_MAX_SPEED_HZ", SPI_IOC_WR_MAX_SPEED_HZ, 4},
        {"RD_MAX_SPEED_HZ", SPI_IOC_RD_MAX_SPEED_HZ, 4},
        {"WR_MODE32", SPI_IOC_WR_MODE32, 4},
        {"RD_MODE32", SPI_IOC_RD_MODE32, 4},
    };
    for (const Request &r : requests) {
        if (name != r.name) continue;
        uint8_t byte = uint8_t(value);
        uint32_t word = uint32_t(value);
        int result = ioctl(spiFd, r.request,
                           r.width == 1 ? static_cast<void *>(&byte) : static_cast<void *>(&word));
        if (result < 0) return result;
        return r.width == 1 ? byte : long(word);
    }
    errno = EINVAL;
    return -1;
}

uint64_t userPointer(const void *p) { return uint64_t(uintptr_t(p)); }

long spiMessage(const std::vector<uint8_t> &body, uint32_t endBytes, uint32_t speed) {
    static const uint8_t zeros[4096] = {};
    spi_ioc_transfer t[3];
    std::memset(t, 0, sizeof t);
    for (auto &x : t) {
        x.speed_hz = speed;
        x.bits_per_word = 8;
    }
    t[0].tx_buf = userPointer(zeros);
    t[0].len = 4;
    t[1].tx_buf = userPointer(body.data());
    t[1].len = uint32_t(body.size());
    t[2].tx_buf = userPointer(zeros);
    t[2].len = endBytes;
    return ioctl(spiFd, SPI_IOC_MESSAGE(3), t);
}

long spiTransfers(const std::string &list) {
    std::vector<std::string> specs = split(list, ',');
    std::vector<std::vector<uint8_t>> tx(specs.size()), rx(specs.size());
    std::vector<spi_ioc_transfer> t(specs.size());
    std::memset(t.data(), 0, t.size() * sizeof t[0]);
    for (size_t i = 0; i < specs.size(); ++i) {
        const std::string &spec = specs[i];
        char kind = spec.at(0);
        if (spec.compare(0, 2, "t=") == 0) {
            tx[i] = fromHex(spec.substr(2));
        } else {
            size_t len = number(spec.substr(1));
            if (kind == 't' || kind == 'b') tx[i].assign(len, 0);
            if (kind == 'r' || kind == 'b') rx[i].assign(len, 0xEE);
            t[i].len = uint32_t(len);
        }
        if (!tx[i].empty() || kind == 't') t[i].len = uint32_t(tx[i].size());
        // A buffer even for a length of 0, so that it is never null.
        tx[i].reserve(1);
        rx[i].reserve(1);
        if (kind == 't' || kind == 'b') t[i].tx_buf = userPointer(tx[i].data());
        if (kind == 'r' || kind == 'b') t[i].rx_buf = userPointer(rx[i].data());
        t[i].speed_hz = 8000000;
    }
    long result = ioctl(spiFd, SPI_IOC_MESSAGE(t.size()), t.data());
    for (const auto &buf : rx) {
        for (uint8_t byte : buf) {
            if (result < 0) break;
            if (byte != 0) {
                std::printf("received a byte other than the strip's silence\n");
                std::exit(4);
            }
        }
    }
    return result;
}

long spiBitsPerWord(uint8_t bits) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    spi_ioc_transfer t;
    std::memset(&t, 0, sizeof t);
    t.tx_buf = uint64_t(uintptr_t(bytes));
    t.len = 4;
    t.bits_per_word = bits;
    return ioctl(spiFd, SPI_IOC_MESSAGE(1), &t);
}

long rawMessage(unsigned long size) {
    std::vector<uint8_t> zeros(size + 32, 0);
    unsigned long request = _IOC(_IOC_WRITE, SPI_IOC_MAGIC, 0, size);
    return ioctl(spiFd, request, zeros.data());
}

long openGpio(const char *path, size_t length, unsigned long long offset) {
    int fd = open(path, O_RDWR | O_SYNC);
    if (fd < 0) return -1;
    void *block = mmap64(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, off64_t(offset));
    int saved = errno;
    close(fd);
    if (block == MAP_FAILED) {
        errno = saved;
        return -1;
    }
    gpio = static_cast<volatile uint32_t *>(block);
    return 0;
}

// pinctrl's order: low, SYS_RIO, the pad's input on and output-disable off,
// then the outputs enabled.
long rp1Outputs(unsigned data, unsigned clock, const std::string &skip) {
    dataBit = 1u << data;
    clockBit = 1u << clock;
    gpio[rp1Out + rp1ClearAlias] = dataBit | clockBit;
    for (unsigned pin : {data, clock}) {
        if (skip != "funcsel") gpio[rp1Control(pin)] = (gpio[rp1Control(pin)] & ~0x1Fu) | 5;
    }
    for (unsigned pin : {data, clock}) {
        if (skip != "pad") gpio[rp1Pad(pin)] = (gpio[rp1Pad(pin)] | 1u << 6) & ~(1u << 7);
    }
    if (skip != "oe") gpio[rp1Oe + rp1SetAlias] = dataBit | clockBit;
    setWord = rp1Out + rp1SetAlias;
    clearWord = rp1Out + rp1ClearAlias;
    return 0;
}

void setFunction(unsigned pin, uint32_t function) {
    volatile uint32_t *reg = gpio + pin / 10;
    unsigned shift = 3 * (pin % 10);
    *reg = (*reg & ~(7u << shift)) | (function << shift);
}

// Data changes while the clock is low and holds across the rising edge.
void sendBit(bool bit) {
    gpio[bit ? setWord : clearWord] = dataBit;
    gpio[setWord] = clockBit;
    gpio[clearWord] = clockBit;
}

void bitBang(const std::vector<uint8_t> &body, unsigned long endPulses) {
    gpio[clearWord] = dataBit;
    for (int i = 0; i < 32; ++i) {
        gpio[setWord] = clockBit;
        gpio[clearWord] = clockBit;
    }
    for (uint8_t byte : body) {
        for (int i = 7; i >= 0; --i) sendBit((byte >> i) & 1);
    }
    gpio[clearWord] = dataBit;
    for (unsigned long i = 0; i < endPulses; ++i) {
        gpio[setWord] = clockBit;
        gpio[clearWord] = clockBit;
    }
}

long readWholeFile(const std::string &path) {
    FILE *f = fopen(path.c_str(), "r");
    if (!f) return -1;
    char line[1024];
    std::string text;
    while (fgets(line, sizeof line, f)) text += line;
    fclose(f);
    std::printf("text %s", text.c_str());
    if (text.empty() || text.back() != '\n') std::printf("\n");
    return long(text.size());
}

long readFileAsHex(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return -1;
    std::string hex;
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", c);
        hex += digits;
    }
    fclose(f);
    std::printf("text %s\n", hex.c_str());
    return long(hex.size() / 2);
}

// The C library's own function of that name, or nullptr: one older than
// glibc 2.34 has no close_range or closefrom, which the driver's headers may
// not declare either. The preload library's wrapper comes first, as it would
// for any program.
template <typename T>
T *optionalFunction(const char *name) {
    return reinterpret_cast<T *>(dlsym(RTLD_DEFAULT, name));
}

bool libcHas(const char *name) {
    void *libc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    return libc && dlsym(libc, name);
}

long closeRangeFrom(unsigned first) {
    auto fn = optionalFunction<int(unsigned, unsigned, int)>("close_range");
    if (!fn || !libcHas("close_range")) {
        errno = ENOSYS;
        return -1;
    }
    return fn(first, ~0u, 0);
}

long closeFrom(int first) {
    auto fn = optionalFunction<void(int)>("closefrom");
    if (!fn || !libcHas("closefrom")) {
        errno = ENOSYS;
        return -1;
    }
    fn(first);
    return 0;
}

long createFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return -1;
    long written = write(fd, bytes.data(), bytes.size());
    close(fd);
    return written;
}

long forkAndWait() {
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) std::exit(0);
    int status = 0;
    if (waitpid(child, &status, 0) < 0) return -1;
    return status;
}

long spiFrames(unsigned long count, unsigned long leds) {
    for (unsigned long k = 0; k < count; ++k) {
        std::vector<uint8_t> body(4 * leds);
        for (unsigned long i = 0; i < leds; ++i) {
            body[4 * i] = 0xFF;
            body[4 * i + 1] = uint8_t(k);
            body[4 * i + 2] = uint8_t(i);
            body[4 * i + 3] = uint8_t(getpid());
        }
        if (spiMessage(body, uint32_t((leds + 15) / 16), 8000000) < 0) return -1;
        usleep(1);
    }
    return long(count);
}

long step(const std::string &arg) {
    std::vector<std::string> p = split(arg, ':');
    const std::string &cmd = p[0];
    if (cmd == "spi-open") return spiFd = open("/dev/spidev0.0", O_RDWR);
    if (cmd == "open-rw") return spiFd = open(arg.substr(8).c_str(), O_RDWR);
    if (cmd == "map") {
        void *at = mmap(nullptr, number(p.at(1)), PROT_READ | PROT_WRITE, MAP_SHARED, spiFd, 0);
        return at == MAP_FAILED ? -1 : 0;
    }
    if (cmd == "frames") return spiFrames(number(p.at(1)), number(p.at(2)));
    if (cmd == "create") return createFile(p.at(1), fromHex(p.at(2)));
    if (cmd == "close-each" || cmd == "dup2-each") {
        for (unsigned long fd = number(p.at(1)); fd <= number(p.at(2)); ++fd) {
            if (cmd == "close-each")
                close(int(fd));
            else
                dup2(0, int(fd));
        }
        return 0;
    }
    if (cmd == "close-range") return closeRangeFrom(unsigned(number(p.at(1))));
    if (cmd == "closefrom") return closeFrom(int(number(p.at(1))));
    if (cmd == "fork") return forkAndWait();
    if (cmd == "spi-close") return close(spiFd);
    if (cmd == "spi-dup") return spiFd = dup(spiFd);
    if (cmd == "dup2-over-spi") return dup2(0, spiFd);
    if (cmd == "ioctl") return spiIoctl(p.at(1), number(p.at(2)));
    if (cmd == "msg") {
        uint32_t speed = p.size() > 3 ? uint32_t(number(p[3])) : 8000000;
        return spiMessage(fromHex(p.at(1)), uint32_t(number(p.at(2))), speed);
    }
    if (cmd == "xfer") return spiTransfers(p.at(1));
    if (cmd == "rawmsg") return rawMessage(number(p.at(1)));
    if (cmd == "bpw") return spiBitsPerWord(uint8_t(number(p.at(1))));
    if (cmd == "write") {
        std::vector<uint8_t> bytes = fromHex(p.at(1));
        return write(spiFd, bytes.data(), bytes.size());
    }
    if (cmd == "read") {
        std::vector<uint8_t> buf(number(p.at(1)));
        return read(spiFd, buf.data(), buf.size());
    }
    if (cmd == "gpio-open")
        return openGpio("/dev/mem", 4096, p.size() > 1 ? address(p[1]) : 0x3F200000);
    if (cmd == "gpiomem-open") {
        return openGpio(p.at(1).c_str(), p.size() > 2 ? number(p[2]) : 4096,
                        p.size() > 3 ? address(p[3]) : 0);
    }
    if (cmd == "rp1-out") {
        std::vector<std::string> pins = split(p.at(1), ',');
        return rp1Outputs(unsigned(number(pins.at(0))), unsigned(number(pins.at(1))),
                          p.size() > 2 ? p[2] : "");
    }
    if (cmd == "gpio-out") {
        std::vector<std::string> pins = split(p.at(1), ',');
        unsigned data = unsigned(number(pins.at(0))), clock = unsigned(number(pins.at(1)));
        setFunction(data, 1);
        setFunction(clock, 1);
        dataBit = 1u << data;
        clockBit = 1u << clock;
        gpio[gpclr0] = dataBit | clockBit;
        return 0;
    }
    if (cmd == "gpio-in") {
        setFunction(unsigned(number(p.at(1))), 0);
        return 0;
    }
    if (cmd == "bang") {
        bitBang(fromHex(p.at(1)), number(p.at(2)));
        return 0;
    }
    if (cmd == "reg-read") return long(gpio[number(p.at(1))]);
    if (cmd == "reg-write") {
        gpio[number(p.at(1))] = uint32_t(number(p.at(2)));
        return 0;
    }
    if (cmd == "reg-or") {
        volatile uint32_t *reg = gpio + number(p.at(1));
        uint32_t value = uint32_t(number(p.at(2)));
#if defined(__x86_64__)
        asm volatile("orl %1, (%0)" : : "r"(reg), "r"(value) : "memory");
#else
        *reg = *reg | value;
#endif
        return 0;
    }
    if (cmd == "reg-bytes") {
        reinterpret_cast<volatile uint8_t *>(gpio)[0x1C] = 1;
        return 0;
    }
    if (cmd == "fopen") return readWholeFile(arg.substr(6));
    if (cmd == "hexfile") return readFileAsHex(arg.substr(8));
    if (cmd == "open") return open(arg.substr(5).c_str(), O_RDONLY);
    if (cmd == "malloc") {
        // Through a volatile, so that the compiler cannot drop the pair.
        static void *volatile block;
        block = malloc(number(p.at(1)));
        bool gave = block != nullptr;
        free(block);
        return gave ? 1 : 0;
    }
    if (cmd == "fault") {
        if (control<int(const char *)>("glowsim_fault")(arg.substr(6).c_str()) == 0) return 0;
        errno = EINVAL;
        return -1;
    }
    if (cmd == "flush") {
        control<void()>("glowsim_flush")();
        return 0;
    }
    if (cmd == "sleep") return usleep(1);
    if (cmd == "crash") {
        volatile uintptr_t address = 16;
        return *reinterpret_cast<volatile int *>(address);
    }
    if (cmd == "trap") return raise(SIGTRAP);
    std::printf("unknown step %s\n", arg.c_str());
    std::exit(2);
}

}  // namespace

// The parent's part of children:<n>: its children run the steps after it.
bool forkChildren(unsigned long n) {
    std::vector<pid_t> children;
    for (unsigned long k = 0; k < n; ++k) {
        pid_t child = fork();
        if (child == 0) return false;
        if (child > 0) children.push_back(child);
    }
    for (pid_t child : children) waitpid(child, nullptr, 0);
    std::printf("ok %lu\n", (unsigned long)children.size());
    return true;
}

int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.compare(0, 9, "children:") == 0) {
            if (forkChildren(number(arg.substr(9)))) return 0;
            continue;
        }
        report(step(arg));
    }
    return 0;
}
