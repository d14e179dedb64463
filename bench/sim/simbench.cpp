// Speed of the board simulator: how many 144-LED frames per second the
// emulated strip decodes, fed directly and through the preload library (SPI
// and bit-banged GPIO), and what one traced register access costs.
//
//   glowsim_bench [frames]
//
// The preload measurements re-run this program under LD_PRELOAD=$GLOWSIM_LIB
// (default: libglowsim.so next to the build's sim/), recording to /dev/null
// with the default trace, as a test would.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "led_chain.h"

namespace {

// The counts below follow from this one: 144 LEDs give 9 end bytes, or 72 bits, and 72 end pulses,
// so both roads clock the same end frame. For other counts the two may differ: 145 LEDs give 80
// bits against 73 pulses. GLOWSIM_LEDS in runUnderPreload repeats the number as text and must
// change with it.
constexpr unsigned ledCount = 144;
constexpr unsigned endBytes = (ledCount + 15) / 16;
constexpr unsigned endPulses = (ledCount + 1) / 2;
// Indexes of 32-bit words, not byte offsets, since the registers are reached through a uint32_t
// pointer.
constexpr uint32_t gpset0 = 7, gpclr0 = 10;
// GLOWSIM_PINS in runUnderPreload names the same pins, data first, and must stay in step.
constexpr unsigned dataPin = 23, clockPin = 24;

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Four bytes per LED, the first always 0xFF. The frame number goes into two of the colour bytes,
// so successive frames differ; sums past 255 wrap.
std::vector<uint8_t> body(unsigned frame) {
    std::vector<uint8_t> bytes;
    for (unsigned i = 0; i < ledCount; ++i) {
        bytes.insert(bytes.end(), {0xFF, uint8_t(i + frame), uint8_t(2 * i), uint8_t(frame)});
    }
    return bytes;
}

void stripDecode(unsigned frames) {
    glowsim::LedChain strip(ledCount);
    unsigned seen = 0;
    strip.setFrameSink([&seen](const glowsim::StripFrame &) { ++seen; });
    std::vector<uint8_t> zeros(4, 0);
    double start = now();
    for (unsigned f = 0; f < frames; ++f) {
        // Built inside the timed loop, so its cost counts in both strip figures; the preload runs
        // build theirs once, before the clock starts.
        std::vector<uint8_t> b = body(f);
        strip.clockBytes(zeros.data(), 4, 125000);
        strip.clockBytes(b.data(), b.size(), 125000);
        strip.clockZeroBytes(endBytes, 125000);
        strip.flush();
    }
    double took = now() - start;
    std::printf("strip model, bytes:      %8.0f frames/s (%u frames of %u LEDs)\n", frames / took,
                seen, ledCount);
    // As the GPIO side feeds it: one call per rising edge.
    start = now();
    for (unsigned f = 0; f < frames; ++f) {
        std::vector<uint8_t> b = body(f);
        for (int i = 0; i < 32; ++i) strip.clockBit(false, 1000);
        for (uint8_t byte : b) {
            for (int i = 7; i >= 0; --i) strip.clockBit((byte >> i) & 1, 1000);
        }
        for (unsigned i = 0; i < endPulses; ++i) strip.clockBit(false, 1000);
        strip.flush();
    }
    took = now() - start;
    std::printf("strip model, bit by bit: %8.0f frames/s\n", frames / took);
    // The children write to the same stdout. Into a pipe, lines still buffered here would come out
    // after theirs.
    std::fflush(stdout);
}

// Needs the preload in this process: glowsim_flush is looked up at run time among the libraries
// already loaded.
void spiFrames(unsigned frames) {
    int fd = open("/dev/spidev0.0", O_RDWR);
    void (*flush)() = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "glowsim_flush"));
    spi_ioc_transfer t[3];
    // Transfers 0 and 2 keep a null tx_buf, for which spidev shifts out zeros: the start and end
    // frames need no buffer.
    std::memset(t, 0, sizeof t);
    std::vector<uint8_t> b = body(0);
    for (auto &x : t) x.speed_hz = 8000000, x.bits_per_word = 8;
    t[0].len = 4;
    t[1].tx_buf = uint64_t(uintptr_t(b.data()));
    t[1].len = uint32_t(b.size());
    t[2].len = endBytes;
    double start = now();
    for (unsigned f = 0; f < frames; ++f) {
        ioctl(fd, SPI_IOC_MESSAGE(3), t);
        flush();
    }
    double took = now() - start;
    std::printf("SPI through the preload: %8.0f frames/s\n", frames / took);
}

volatile uint32_t *mapGpio() {
    int fd = open("/dev/mem", O_RDWR | O_SYNC);
    void *block = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0x3F200000);
    // The mapping outlives its descriptor.
    close(fd);
    if (block == MAP_FAILED) {
        std::perror("mmap");
        std::exit(1);
    }
    auto *gpio = static_cast<volatile uint32_t *>(block);
    // Each pin has a 3-bit function field, ten pins to a word: pin 23 is word 2, shift 9. The OR
    // makes a field of 000 into 001, output.
    gpio[dataPin / 10] = gpio[dataPin / 10] | 1u << (3 * (dataPin % 10));
    gpio[clockPin / 10] = gpio[clockPin / 10] | 1u << (3 * (clockPin % 10));
    // Both lines start low, so the first clock set is a rising edge.
    gpio[gpclr0] = 1u << dataPin | 1u << clockPin;
    return gpio;
}

void gpioFrames(unsigned frames) {
    volatile uint32_t *gpio = mapGpio();
    void (*flush)() = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "glowsim_flush"));
    const uint32_t data = 1u << dataPin, clock = 1u << clockPin;
    std::vector<uint8_t> b = body(0);
    unsigned long accesses = 0;
    double start = now();
    for (unsigned f = 0; f < frames; ++f) {
        gpio[gpclr0] = data;
        for (int i = 0; i < 32; ++i) gpio[gpset0] = clock, gpio[gpclr0] = clock;
        for (uint8_t byte : b) {
            for (int i = 7; i >= 0; --i) {
                // Data must settle before the clock rises, because the strip takes its bit on that
                // edge.
                gpio[(byte >> i) & 1 ? gpset0 : gpclr0] = data;
                gpio[gpset0] = clock;
                gpio[gpclr0] = clock;
            }
        }
        gpio[gpclr0] = data;
        for (unsigned i = 0; i < endPulses; ++i) gpio[gpset0] = clock, gpio[gpclr0] = clock;
        // Two data clears, 64 start writes, 13824 for the 576 body bytes and 144 end writes: 14034
        // a frame.
        accesses += 2 + 2 * 32 + 3 * 8 * b.size() + 2 * endPulses;
        flush();
    }
    double took = now() - start;
    std::printf("GPIO through the tracer: %8.2f frames/s (%lu register writes, %.2f us each)\n",
                frames / took, accesses, took * 1e6 / double(accesses));
}

void tracedAccess(unsigned count) {
    volatile uint32_t *gpio = mapGpio();
    double start = now();
    // The volatile pointer keeps this load although its value is dropped.
    for (unsigned i = 0; i < count; ++i) (void)gpio[13];
    double reads = now() - start;
    start = now();
    for (unsigned i = 0; i < count; ++i) gpio[40] = i;  // a word with no effect
    double writes = now() - start;
    std::printf("one traced register access: read %.2f us, write %.2f us\n", reads * 1e6 / count,
                writes * 1e6 / count);
}

// The loader reads LD_PRELOAD when a program starts, hence the fork and exec. The variables are
// set in the child, leaving this process's environment alone.
int runUnderPreload(const char *self, const char *mode, unsigned frames) {
    const char *lib = std::getenv("GLOWSIM_LIB");
    std::string fallback =
        std::string(self).substr(0, std::string(self).rfind('/')) + "/../sim/libglowsim.so";
    pid_t pid = fork();
    if (pid == 0) {
        setenv("LD_PRELOAD", lib ? lib : fallback.c_str(), 1);
        setenv("GLOWSIM_RECORD", "/dev/null", 1);
        setenv("GLOWSIM_LEDS", "144", 1);
        setenv("GLOWSIM_PINS", "23,24", 1);
        std::string n = std::to_string(frames);
        execl(self, self, mode, n.c_str(), static_cast<char *>(nullptr));
        std::perror("exec");
        _exit(127);
    }
    int status = 0;
    // Waiting keeps the runs from competing for the CPU and their lines in order.
    waitpid(pid, &status, 0);
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    // Two arguments mark a child started by runUnderPreload: mode and count.
    if (argc == 3) {
        unsigned n = unsigned(std::atoi(argv[2]));
        if (std::strcmp(argv[1], "spi") == 0) spiFrames(n);
        if (std::strcmp(argv[1], "gpio") == 0) gpioFrames(n);
        if (std::strcmp(argv[1], "access") == 0) tracedAccess(n);
        return 0;
    }
    unsigned frames = argc > 1 ? unsigned(std::atoi(argv[1])) : 200;
    stripDecode(frames);
    runUnderPreload(argv[0], "spi", frames);
    // Bit-banging traps on every register write, so it gets fewer frames: 200 become 11, and the 1
    // keeps small counts from reaching zero.
    runUnderPreload(argv[0], "gpio", frames / 20 + 1);
    runUnderPreload(argv[0], "access", 100000);
    return 0;
}
