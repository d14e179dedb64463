// The floor that a frame's cost is judged against: the bare device requests,
// a copy of the body and the plain scaling loop, with nothing of the interpreter or the module in
// between. Loaded with ctypes into the same process as the module, so both run
// through the same preload, on the same device and under the same clock.
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <time.h>
#include <valgrind/callgrind.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Stands for the zero block's address until the whole plan is read.
constexpr uint64_t zeroSource = ~uint64_t(0);

struct Message {
    std::vector<spi_ioc_transfer> transfers;
    // What the module stores afresh per frame.
    std::vector<uint64_t> txAddresses;
    std::vector<uint32_t> lens;
};

// One frame's requests, in the order the module issued them.
std::vector<Message> framePlan;

// What the plan's zero transfers (start and end frames) are sent from.
std::vector<uint8_t> zeroBytes;

uint64_t nowNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

// The stores the module must make before every request, so the floor does not
// win merely by skipping them.
void refillPerFrameFields(Message &message) {
    for (size_t i = 0; i < message.transfers.size(); ++i) {
        message.transfers[i].tx_buf = message.txAddresses[i];
        message.transfers[i].len = message.lens[i];
    }
}

void issue(int fd, Message &message) {
    refillPerFrameFields(message);
    ioctl(fd, SPI_IOC_MESSAGE(message.transfers.size()), message.transfers.data());
}

}  // namespace

extern "C" {

uint64_t benchNowNs() { return nowNs(); }

// Opens and configures the device as a strip's begin does.
int benchSpiOpen(uint32_t speedHz) {
    int fd = open("/dev/spidev0.0", O_RDWR);
    if (fd < 0) return -1;
    uint8_t mode = SPI_MODE_0 | SPI_NO_CS;
    ioctl(fd, SPI_IOC_WR_MODE, &mode);
    ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &speedHz);
    return fd;
}

// plan: [messages, then per message: transfers, then per transfer: len,
// source, speedHz, offset of its bytes in body]. source: 0 no buffer, 1 the
// body at that offset, 2 zeros. Returns 0, or -1 for a plan that does not
// parse or reaches past bodyBytes.
int benchSpiLoadPlan(const uint32_t *plan, size_t words, const uint8_t *body, size_t bodyBytes) {
    framePlan.clear();
    zeroBytes.clear();
    size_t at = 0;
    auto next = [&](uint32_t &value) {
        if (at >= words) return false;
        value = plan[at++];
        return true;
    };
    uint32_t messages = 0;
    if (!next(messages)) return -1;
    for (uint32_t m = 0; m < messages; ++m) {
        uint32_t count = 0;
        if (!next(count) || count == 0 || count > 16) return -1;
        Message message;
        for (uint32_t t = 0; t < count; ++t) {
            uint32_t len = 0, source = 0, speedHz = 0, offset = 0;
            if (!next(len) || !next(source) || !next(speedHz) || !next(offset)) return -1;
            spi_ioc_transfer transfer;
            memset(&transfer, 0, sizeof transfer);
            transfer.len = len;
            transfer.speed_hz = speedHz;
            transfer.bits_per_word = 8;
            uint64_t address = 0;
            if (source == 1) {
                if (size_t(offset) + len > bodyBytes) return -1;
                address = uint64_t(uintptr_t(body + offset));
            } else if (source == 2) {
                if (len > zeroBytes.size()) zeroBytes.resize(len);
            } else if (source != 0) {
                return -1;
            }
            message.transfers.push_back(transfer);
            message.txAddresses.push_back(source == 2 ? zeroSource : address);
            message.lens.push_back(len);
        }
        framePlan.push_back(message);
    }
    // Only now that the block has its final size do zero transfers get its address.
    const uint64_t zeros = uint64_t(uintptr_t(zeroBytes.data()));
    for (Message &message : framePlan) {
        for (uint64_t &address : message.txAddresses) {
            if (address == zeroSource) address = zeros;
        }
    }
    return at == words ? 0 : -1;
}

// Issues the loaded plan `frames` times; returns the nanoseconds taken.
uint64_t benchSpiReplay(int fd, uint32_t frames) {
    uint64_t start = nowNs();
    for (uint32_t f = 0; f < frames; ++f) {
        for (Message &message : framePlan) issue(fd, message);
    }
    return nowNs() - start;
}

// The brightness scaling of `leds` 4-byte slots (three colour bytes each),
// `frames` times; returns the nanoseconds taken.
uint64_t benchScale(uint8_t *dst, const uint8_t *src, uint32_t leds, uint8_t scale,
                    uint32_t frames) {
    uint64_t start = nowNs();
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint32_t i = 0; i < leds * 4; i += 4) {
            dst[i + 1] = uint8_t((scale * src[i + 1]) >> 8);
            dst[i + 2] = uint8_t((scale * src[i + 2]) >> 8);
            dst[i + 3] = uint8_t((scale * src[i + 3]) >> 8);
        }
        // Each frame's stores must really happen, as the module's do.
        asm volatile("" : : "r"(dst) : "memory");
    }
    return nowNs() - start;
}

// A copy of the same `leds` slots, `frames` times: what a scaled frame's body
// costs at the least, since its bytes must be written somewhere.
uint64_t benchCopy(uint8_t *dst, const uint8_t *src, uint32_t leds, uint32_t frames) {
    uint64_t start = nowNs();
    for (uint32_t f = 0; f < frames; ++f) {
        memcpy(dst, src, size_t(leds) * 4);
        asm volatile("" : : "r"(dst) : "memory");
    }
    return nowNs() - start;
}

// Brackets for callgrind: the costs between a zero and a dump are one sample.
void benchZeroStats() { CALLGRIND_ZERO_STATS; }
void benchDumpStats(const char *name) { CALLGRIND_DUMP_STATS_AT(name); }

}  // extern "C"
