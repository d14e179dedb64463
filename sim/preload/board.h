// The emulated board behind the preload library's wrappers: the spidev
// device, the GPIO register block behind /dev/mem, the kernel command line,
// the strip on the wires, the injected faults and the record. One instance per
// process, programmed from the environment (see sim/README.md).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "faults.h"
#include "led_chain.h"
#include "record_writer.h"
#include "tracer.h"

namespace glowsim {

enum class Emulated { none, spidev, mem, cmdline, bufsiz };

Emulated emulatedPath(const char *path);

class GpioBlock final : public RegisterBus {
  public:
    uint32_t read(uint32_t word) override;
    void write(uint32_t word, uint32_t value) override;

    uint32_t levels() const { return latch_ & outputs_; }

  private:
    uint32_t outputsOfFunctionSelects() const;
    void afterLevelChange(uint32_t beforeLevels, uint64_t seq);
    void record(char op, uint32_t word, uint32_t value, uint64_t seq);

    uint32_t words_[64] = {};
    uint32_t latch_ = 0;    // output latch of pins 0 to 31
    uint32_t outputs_ = 0;  // pins 0 to 31 set as outputs; follows the GPFSEL words
    uint64_t seq_ = 0;
    friend class Board;
};

class Board {
  public:
    static Board &get();

    // Each returns what the wrapped call returns, with errno set on failure.
    int open(const char *event, const char *path, int flags, mode_t mode);
    FILE *fopen(const char *path, const char *mode);
    int ioctl(int fd, unsigned long request, void *arg);
    ssize_t write(int fd, const void *buf, size_t count);
    ssize_t read(int fd, void *buf, size_t count);
    int close(int fd);
    void duplicated(int fd, int copy);  // after a dup of fd (or onto copy) gave copy
    void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset);
    bool failMalloc(size_t size);  // true: this malloc must fail

    bool addFaults(const char *faultText);
    void clearFaults();
    void flushFrame();
    void recordExit(int status);

    // Called by the GPIO block, with the board lock held.
    void clockRisingEdge(bool bit, uint64_t seq);
    void pinsBecameOutputs(uint32_t pins);
    bool tracing(unsigned flag) const { return (trace_ & flag) != 0; }
    void emit(RecordLine &line);

    std::recursive_mutex lock;

  private:
    friend class GpioBlock;
    Board();
    void configureTrace();
    void configureStrip();
    void configurePins();
    void configureBoardFiles();
    void configureSpidev();
    void onFrame(const StripFrame &frame);

    int reserveDescriptor(Emulated kind, int flags);
    int openContentFile(const std::string &content, int flags);
    std::string contentOf(Emulated kind) const;
    int emulatedOpen(Emulated kind, int flags);
    void recordOpen(const char *event, const char *path, int flags, int result);

    int spidevIoctl(unsigned long request, void *arg, long long *value);
    int spidevMessage(int fd, unsigned long request, const void *arg, int injectedError);
    void recordIoctl(int fd, unsigned long request, long long value, int result);
    void *mapGpioPage(void *addr, int flags);
    void beginFeed(const char *transport, uint32_t speedHz);
    void sendToStrip(const uint8_t *bytes, size_t count, uint32_t speedHz);
    void sendZerosToStrip(size_t count, uint32_t speedHz);

    Emulated kindOf(int fd) const;

    // spidev device state; the kernel keeps it per device, not per open
    uint32_t spiMode_ = 0;
    uint32_t spiSpeedHz_ = 125000000;
    uint8_t spiBitsPerWord_ = 8;
    size_t spiBufsiz_ = 4096;

    // scenario
    unsigned trace_ = traceCalls | traceSpi | traceFrames;
    bool noRoot_ = false;
    bool regsUntraced_ = false;
    bool nullSpi_ = false;
    bool cmdlineMissing_ = false;
    std::string cmdline_;
    int dataPin_ = -1, clockPin_ = -1;  // -1: taken from the first two outputs
    FaultList faults_;
    RecordSink sink_;

    GpioBlock gpio_;
    LedChain strip_;
    const char *feeding_ = "spi";  // the transport of the bits being fed now
    const char *frameTransport_ = "spi";
    uint32_t feedSpeedHz_ = 0;
    uint64_t lastEdgeNs_ = 0;  // GPIO: time of the last rising edge, 0 after a flush
    uint64_t lastPeriodPs_ = 0;
    bool exited_ = false;
};

}  // namespace glowsim
