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

const char spiBufsizPath[] = "/sys/module/spidev/parameters/bufsiz";

// Mode 0 (clock idles low, data sampled on the rising edge) is what APA102s
// expect; bits leave most significant first. An APA102 has no select input,
// so by default the device's CE line is left alone (SPI_NO_CS) and every
// strip on the bus takes every frame; a strip behind a buffer that the CE
// line gates needs it driven.
uint8_t spiModeOf(const StripOutput *strip) {
    return strip->spiChipSelect ? SPI_MODE_0 : SPI_MODE_0 | SPI_NO_CS;
}

// What spidev allows per request when its parameter cannot be read.
constexpr uint32_t defaultSpiBufsiz = 4096;

// The least a piece of a frame is planned to hold: one LED frame.
constexpr uint32_t smallestPieceLimit = bytesPerLed;

// The SPI core clocks out only transfers that have a buffer: one with neither
// a transmit nor a receive buffer is skipped, and still counted as sent. So
// the start and end frames are sent from these zeros; a longer end frame is
// several transfers of the same block. 512 bytes end a strip of 8,192 LEDs in
// one transfer.
constexpr uint32_t zeroBlockBytes = 512;
const uint8_t zeroBlock[zeroBlockBytes] = {};

// spidev counts each transmit transfer against bufsiz rounded up to the
// kernel's DMA alignment: 32 bytes on ARMv6 kernels, 64 on 32-bit ARMv7 ones,
// 128 on 64-bit ones. Pieces are planned for the largest, so that they fit
// whichever kernel runs.
constexpr uint32_t largestDmaAlignment = 128;

// A start frame, a body and the end frame of a strip of over 100,000 LEDs
// fit one request; spidev would take up to 511 records.
constexpr unsigned maxTransfersPerRequest = 16;

// The records of one request, made afresh for each: strips on different
// devices may send at the same time, each from its own thread.
struct SpiRequest {
    spi_ioc_transfer transfers[maxTransfersPerRequest];
};

static_assert(sizeof(spi_ioc_transfer) == 32, "the kernel reads 32-byte transfer records");

// A frame as the runs of bytes it is made of, in wire order, and how far the
// requests sent so far have got. A run without bytes is zeros.
struct FrameRun {
    const uint8_t *bytes;
    uint32_t length;
};

enum { startRun, bodyRun, endRun, frameRunCount };

struct FrameCursor {
    FrameRun runs[frameRunCount];
    unsigned run;
    uint32_t offset;  // into runs[run]
};

bool frameSent(const FrameCursor &frame) { return frame.run == frameRunCount; }

void skipFinishedRuns(FrameCursor *frame) {
    while (!frameSent(*frame) && frame->offset == frame->runs[frame->run].length) {
        ++frame->run;
        frame->offset = 0;
    }
}

FrameCursor frameOf(const uint8_t *body, uint32_t byteCount, uint32_t endBytes) {
    FrameCursor frame{{{nullptr, startFrameBytes}, {body, byteCount}, {nullptr, endBytes}}, 0, 0};
    skipFinishedRuns(&frame);
    return frame;
}

// A frame whose start frame, body and end frame lie one after the other in
// memory: one run of bytes, which one transfer can carry.
FrameCursor contiguousFrameOf(const uint8_t *frame, uint32_t length) {
    FrameCursor cursor{{{frame, length}, {nullptr, 0}, {nullptr, 0}}, 0, 0};
    skipFinishedRuns(&cursor);
    return cursor;
}

// grain is a power of two.
uint64_t roundedUp(uint64_t length, uint32_t grain) {
    return (length + grain - 1) & ~uint64_t(grain - 1);
}

// The largest power of two up to the largest alignment that a request of
// `limit` bytes can hold, so that every request takes at least one grain.
uint32_t planningGrain(uint32_t limit) {
    uint32_t grain = largestDmaAlignment;
    while (grain > limit) grain >>= 1;
    return grain;
}

// Every other field of the record is 0.
void fillTransfer(spi_ioc_transfer *transfer, const uint8_t *bytes, uint32_t length,
                  uint32_t speedHz) {
    *transfer = spi_ioc_transfer{};
    transfer->tx_buf = reinterpret_cast<uintptr_t>(bytes);
    transfer->len = length;
    transfer->speed_hz = speedHz;
    transfer->bits_per_word = 8;
}

// Fills the records of the next request from where the frame stands: as much
// of it as `budget` bytes hold when each transfer costs its length rounded up
// to `grain`. A run cut by the budget is cut at a whole number of grains.
// Returns the number of records.
unsigned fillRequest(SpiRequest *request, FrameCursor *frame, uint64_t budget, uint32_t grain,
                     uint32_t speedHz) {
    unsigned count = 0;
    while (!frameSent(*frame) && count < maxTransfersPerRequest) {
        const FrameRun &run = frame->runs[frame->run];
        uint32_t piece = run.length - frame->offset;
        if (run.bytes == nullptr && piece > zeroBlockBytes) piece = zeroBlockBytes;
        uint64_t cost = roundedUp(piece, grain);
        if (cost > budget) {
            cost = budget & ~uint64_t(grain - 1);
            if (cost == 0) break;
            piece = uint32_t(cost);
        }
        const uint8_t *bytes = run.bytes != nullptr ? run.bytes + frame->offset : zeroBlock;
        fillTransfer(&request->transfers[count++], bytes, piece, speedHz);
        budget -= cost;
        frame->offset += piece;
        skipFinishedRuns(frame);
    }
    return count;
}

// The whole frame as the records of one request: the planner without a
// budget. 0 when the end frame needs more records than a request holds.
unsigned fillWholeFrame(SpiRequest *request, FrameCursor frame, uint32_t speedHz) {
    const unsigned count = fillRequest(request, &frame, UINT64_MAX, 1, speedHz);
    return frameSent(frame) ? count : 0;
}

uint32_t readSpiBufsiz() {
    uint32_t bufsiz = 0;
    if (std::FILE *parameter = std::fopen(spiBufsizPath, "r")) {
        if (std::fscanf(parameter, "%u", &bufsiz) != 1) bufsiz = 0;
        std::fclose(parameter);
    }
    return bufsiz > 0 ? bufsiz : defaultSpiBufsiz;
}

// spidev's limit on the transmit bytes of one request; it does not change
// while the driver is loaded, so it is read once, when a frame first hits it
// (by one thread, should two frames hit it at once).
uint32_t spiBufsiz() {
    static const uint32_t bufsiz = readSpiBufsiz();
    return bufsiz;
}

bool refusedRequest(const StripOutput *strip, OutputError *error, int errorNumber) {
    return failedCall(error, OutputFailure::deviceRequest, errorNumber, strip->spiDevicePath);
}

bool issueTransfers(const StripOutput *strip, SpiRequest *request, unsigned count,
                    OutputError *error) {
    if (ioctl(strip->spiFd, SPI_IOC_MESSAGE(count), request->transfers) >= 0) return true;
    return refusedRequest(strip, error, errno);
}

// Half the budget, but never less than one LED frame.
uint32_t smallerPieceLimit(uint32_t limit) {
    return limit / 2 > smallestPieceLimit ? limit / 2 : smallestPieceLimit;
}

// The next request of the frame, as much of it as the strip's budget holds.
// spidev checks a request against its buffer before it sends any of it, so a
// request refused as too long (EMSGSIZE) sent nothing: the same bytes are
// planned again from half the budget, down to one LED frame, and the budget
// that went through is kept for the strip's later frames. Only a request of
// one LED frame that is refused too fails the frame. That covers a bufsiz
// smaller than the one assumed when it could not be read.
bool sendNextPiece(StripOutput *strip, FrameCursor *frame, OutputError *error) {
    SpiRequest request;
    for (;;) {
        FrameCursor rest = *frame;
        const uint32_t limit = strip->spiPieceLimit;
        const unsigned count =
            fillRequest(&request, &rest, limit, planningGrain(limit), strip->spiSpeedHz);
        if (issueTransfers(strip, &request, count, error)) {
            *frame = rest;
            return true;
        }
        if (error->errorNumber != EMSGSIZE || limit <= smallestPieceLimit) return false;
        strip->spiPieceLimit = smallerPieceLimit(limit);
    }
}

// A frame over spidev's buffer is refused whole (EMSGSIZE), so it goes out in
// requests that each fit the buffer at any alignment. APA102s latch nothing
// until the next start frame, so the strip cannot tell the pieces from one
// request. A piece that fails for another reason ends the frame there: the
// LEDs its earlier pieces reached show the new colours, the rest the old ones,
// until the next frame, which starts again from its start frame.
bool sendFrameInPieces(StripOutput *strip, FrameCursor *frame, OutputError *error) {
    while (!frameSent(*frame)) {
        if (!sendNextPiece(strip, frame, error)) return false;
    }
    return true;
}

// One request whenever the frame fits spidev's buffer, which only the kernel
// can tell: it alone knows its alignment.
bool sendSpiFrame(StripOutput *strip, FrameCursor frame, OutputError *error) {
    if (strip->spiPieceLimit == 0) {
        SpiRequest request;
        if (const unsigned count = fillWholeFrame(&request, frame, strip->spiSpeedHz)) {
            if (issueTransfers(strip, &request, count, error)) return true;
            if (error->errorNumber != EMSGSIZE) return false;
        }
        // What did not fit once will not fit again on this descriptor.
        strip->spiPieceLimit = spiBufsiz();
    }
    return sendFrameInPieces(strip, &frame, error);
}

// One write that must take every byte; a short one stops the frame just as a
// failed one does, rather than leave the strip with a frame that lost bytes.
bool writeExactly(const StripOutput *strip, const uint8_t *bytes, size_t count,
                  OutputError *error) {
    const ssize_t written = write(strip->spiFd, bytes, count);
    if (written == ssize_t(count)) return true;
    // A short write sets no errno; EIO is what the lost bytes amount to.
    return refusedRequest(strip, error, written < 0 ? errno : EIO);
}

bool writeZeroBytes(const StripOutput *strip, uint32_t count, OutputError *error) {
    for (uint32_t i = 0; i < count; ++i) {
        if (!writeExactly(strip, zeroBlock, 1, error)) return false;
    }
    return true;
}

}  // namespace

void selectSpiDevice(StripOutput *strip, unsigned bus, unsigned device, bool chipSelect) {
    strip->spiDevice = uint8_t(device);
    strip->spiChipSelect = chipSelect;
    std::snprintf(strip->spiDevicePath, sizeof strip->spiDevicePath, "/dev/spidev%u.%u", bus,
                  device);
}

bool openSpiDevice(StripOutput *strip, OutputError *error) {
    const int fd = open(strip->spiDevicePath, O_RDWR);
    if (fd < 0) return failedCall(error, OutputFailure::deviceOpen, errno, strip->spiDevicePath);
    // Unexamined on purpose: a controller that refuses the mode or the rate
    // still clocks the strip at its own settings, which beats no light at all.
    // A rate of 0 leaves the device at its own maximum.
    uint8_t mode = spiModeOf(strip);
    uint32_t speedHz = strip->spiSpeedHz;
    ioctl(fd, SPI_IOC_WR_MODE, &mode);
    ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &speedHz);
    // Only now that the new descriptor is open: a begin that fails leaves the
    // strip's working output as it was.
    if (strip->spiFd >= 0) closeSpiDevice(strip);
    strip->spiFd = fd;
    return true;
}

bool sendSpiMessage(StripOutput *strip, const uint8_t *body, uint32_t byteCount, uint32_t endBytes,
                    OutputError *error) {
    return sendSpiFrame(strip, frameOf(body, byteCount, endBytes), error);
}

bool sendSpiBlock(StripOutput *strip, const uint8_t *block, uint64_t blockBytes,
                  OutputError *error) {
    // A run counts its bytes in 32 bits; a block beyond that (a strip of over
    // a billion LEDs) goes as its three parts.
    if (blockBytes > UINT32_MAX) {
        const uint32_t byteCount = strip->ledCount * bytesPerLed;
        return sendSpiMessage(strip, block + startFrameBytes, byteCount,
                              spiEndFrameBytes(strip->ledCount), error);
    }
    return sendSpiFrame(strip, contiguousFrameOf(block, uint32_t(blockBytes)), error);
}

// The slow road, for when no scaled buffer can be had: the same bytes as the
// scaled or gamma message, one write per LED frame and per zero byte. A plain
// write carries no rate; the maximum set at open applies.
bool streamScaledFrame(const StripOutput *strip, OutputError *error) {
    if (!writeZeroBytes(strip, startFrameBytes, error)) return false;
    if (strip->ledCount == 0) return true;

    const GammaTable *gamma = strip->gammaTable;
    const uint32_t scale = strip->brightnessScale;
    const uint32_t ledCount = strip->ledCount;
    for (uint32_t led = 0; led < ledCount; ++led) {
        uint8_t ledFrame[bytesPerLed];
        ledFrameFor(gamma, scale, strip->pixelBuffer + led * bytesPerLed, ledFrame);
        if (!writeExactly(strip, ledFrame, sizeof ledFrame, error)) return false;
    }
    return writeZeroBytes(strip, spiEndFrameBytes(ledCount), error);
}

void closeSpiDevice(StripOutput *strip) {
    // Nothing useful can follow a failed close of a spidev node: the
    // descriptor is gone either way.
    close(strip->spiFd);
    strip->spiFd = -1;
    // The next descriptor tries whole frames again.
    strip->spiPieceLimit = 0;
}
