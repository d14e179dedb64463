#include "output/spi.h"

#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "output/errors.h"
#include "output/frame.h"

namespace {

const char spiDevicePath[] = "/dev/spidev0.0";
const char spiBufsizPath[] = "/sys/module/spidev/parameters/bufsiz";

// No chip select: the strip has no select input, and SPI_NO_CS frees CE0.
// Mode 0 (clock idles low, data sampled on the rising edge) is what APA102s
// expect; bits leave most significant first.
constexpr uint8_t spiMode = SPI_MODE_0 | SPI_NO_CS;

// What spidev allows per request when its parameter cannot be read.
constexpr uint32_t defaultSpiBufsiz = 4096;

constexpr uint32_t startFrameBytes = 4;

constexpr spi_ioc_transfer transferOfZeros(uint32_t len) {
    spi_ioc_transfer transfer{};
    transfer.len = len;
    transfer.bits_per_word = 8;
    return transfer;
}

enum { startRecord, bodyRecord, endRecord, recordCount };

// One frame is one request of these three transfers: the start and end frames
// carry no transmit buffer, so the controller shifts out zeros for them and
// they take no memory. Shared by every strip; show() refills the per-frame
// fields (body address and length, end length, rate) before each request.
spi_ioc_transfer spiTransfers[recordCount] = {
    transferOfZeros(startFrameBytes),
    transferOfZeros(0),
    transferOfZeros(0),
};

static_assert(sizeof(spi_ioc_transfer) == 32, "the kernel reads 32-byte transfer records");

uint32_t readSpiBufsiz() {
    uint32_t bufsiz = 0;
    if (std::FILE *parameter = std::fopen(spiBufsizPath, "r")) {
        if (std::fscanf(parameter, "%u", &bufsiz) != 1) bufsiz = 0;
        std::fclose(parameter);
    }
    return bufsiz > 0 ? bufsiz : defaultSpiBufsiz;
}

// spidev's limit on the transmit bytes of one request; it does not change
// while the driver is loaded, so it is read once, when a frame first hits it.
uint32_t spiBufsiz() {
    static uint32_t bufsiz = 0;
    if (bufsiz == 0) bufsiz = readSpiBufsiz();
    return bufsiz;
}

bool refusedRequest(OutputError *error, int errorNumber) {
    return failedCall(error, OutputFailure::deviceRequest, errorNumber, spiDevicePath);
}

bool issueTransfers(int fd, spi_ioc_transfer *first, unsigned count, OutputError *error) {
    if (ioctl(fd, SPI_IOC_MESSAGE(count), first) >= 0) return true;
    return refusedRequest(error, errno);
}

// A body longer than spidev's buffer is refused whole (EMSGSIZE), so it goes
// out in bufsiz pieces instead, the start frame riding with the first piece
// and the end frame with the last. Only transfers with a transmit buffer count
// against bufsiz. APA102s latch nothing until the next start frame, so the
// strip cannot tell the pieces from one message.
bool sendFrameInPieces(int fd, const uint8_t *body, uint32_t byteCount, OutputError *error) {
    const uint32_t pieceLimit = spiBufsiz();
    spi_ioc_transfer &bodyPiece = spiTransfers[bodyRecord];
    uint32_t sent = 0;
    do {
        const uint32_t left = byteCount - sent;
        const uint32_t piece = left < pieceLimit ? left : pieceLimit;
        const bool first = sent == 0;
        const bool last = piece == left;
        bodyPiece.tx_buf = reinterpret_cast<uintptr_t>(body + sent);
        bodyPiece.len = piece;
        spi_ioc_transfer *from = first ? &spiTransfers[startRecord] : &bodyPiece;
        spi_ioc_transfer *to = last ? &spiTransfers[endRecord] : &bodyPiece;
        if (!issueTransfers(fd, from, unsigned(to - from) + 1, error)) return false;
        sent += piece;
    } while (sent < byteCount);
    return true;
}

// One write that must take every byte; a short one stops the frame just as a
// failed one does, rather than leave the strip with a frame that lost bytes.
bool writeExactly(int fd, const uint8_t *bytes, size_t count, OutputError *error) {
    const ssize_t written = write(fd, bytes, count);
    if (written == ssize_t(count)) return true;
    // A short write sets no errno; EIO is what the lost bytes amount to.
    return refusedRequest(error, written < 0 ? errno : EIO);
}

bool writeZeroBytes(int fd, uint32_t count, OutputError *error) {
    const uint8_t zero = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (!writeExactly(fd, &zero, 1, error)) return false;
    }
    return true;
}

}  // namespace

bool openSpiDevice(StripOutput *strip, OutputError *error) {
    strip->spiFd = open(spiDevicePath, O_RDWR);
    if (strip->spiFd < 0) return failedCall(error, OutputFailure::deviceOpen, errno, spiDevicePath);
    // Unexamined on purpose: a controller that refuses the mode or the rate
    // still clocks the strip at its own settings, which beats no light at all.
    // A rate of 0 leaves the device at its own maximum.
    uint8_t mode = spiMode;
    uint32_t speedHz = strip->spiSpeedHz;
    ioctl(strip->spiFd, SPI_IOC_WR_MODE, &mode);
    ioctl(strip->spiFd, SPI_IOC_WR_MAX_SPEED_HZ, &speedHz);
    return true;
}

bool sendSpiMessage(const StripOutput *strip, const uint8_t *body, uint32_t byteCount,
                    uint32_t endBytes, OutputError *error) {
    spiTransfers[bodyRecord].tx_buf = reinterpret_cast<uintptr_t>(body);
    spiTransfers[bodyRecord].len = byteCount;
    spiTransfers[endRecord].len = endBytes;
    for (spi_ioc_transfer &transfer : spiTransfers) transfer.speed_hz = strip->spiSpeedHz;

    if (ioctl(strip->spiFd, SPI_IOC_MESSAGE(recordCount), spiTransfers) >= 0) return true;
    if (errno == EMSGSIZE) return sendFrameInPieces(strip->spiFd, body, byteCount, error);
    return refusedRequest(error, errno);
}

// The slow road, for when no scaled buffer can be had: the same bytes as the
// scaled message, one write per LED frame and per zero byte. A plain write
// carries no rate; the maximum set at open applies.
bool streamScaledFrame(const StripOutput *strip, OutputError *error) {
    const int fd = strip->spiFd;
    if (!writeZeroBytes(fd, startFrameBytes, error)) return false;
    if (strip->ledCount == 0) return true;

    const uint32_t scale = strip->brightnessScale;
    const uint32_t ledCount = strip->ledCount;
    for (uint32_t led = 0; led < ledCount; ++led) {
        const uint8_t *slot = strip->pixelBuffer + led * bytesPerLed;
        const uint8_t ledFrame[bytesPerLed] = {
            0xFF,
            scaledChannel(scale, slot[1]),
            scaledChannel(scale, slot[2]),
            scaledChannel(scale, slot[3]),
        };
        if (!writeExactly(fd, ledFrame, sizeof ledFrame, error)) return false;
    }
    return writeZeroBytes(fd, spiEndFrameBytes(ledCount), error);
}

void closeSpiDevice(StripOutput *strip) {
    // Nothing useful can follow a failed close of a spidev node: the
    // descriptor is gone either way.
    close(strip->spiFd);
    strip->spiFd = -1;
}
