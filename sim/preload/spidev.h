// A /dev/spidev<bus>.<cs> device as the kernel's spidev driver behaves: its
// ioctls, its messages with the checks the kernel makes on them (in the
// kernel's order), and write and read. What the controller shifts out goes
// to the strips on its bus, with the device's CE line asserted unless its
// mode has SPI_NO_CS. The device's state is the kernel's too: per device, not
// per open; bufsiz is the one module parameter, the same for every device.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "device_node.h"
#include "faults.h"
#include "record_writer.h"
#include "scenario.h"
#include "spi_buses.h"
#include "strip_feed.h"

namespace glowsim {

// The request number of a spidev request name such as "WR_MODE"; 0 if unknown.
unsigned long spidevRequestByName(const char *name);
// The name of a spidev request, or nullptr; every SPI_IOC_MESSAGE(N) is "MESSAGE".
const char *spidevRequestName(unsigned long request);
bool isSpiMessageRequest(unsigned long request);

// The device has no mmap: the node's default, ENODEV, as spidev's file
// operations have none.
//
// One call at a time uses the device, as the kernel's spidev holds the
// device's lock for the whole of an ioctl, a write or a read: a call of
// another thread waits for it, without the board's lock.
class Spidev final : public DeviceNode {
  public:
    Spidev(const Scenario &scenario, RecordWriter &record, FaultList &faults, CallWaits &waits,
           StripFeed &feed, SpiDeviceId device);

    int ioctl(int fd, unsigned long request, void *arg) override;
    ssize_t write(int fd, const void *buf, size_t count) override;
    ssize_t read(int fd, void *buf, size_t count) override;

    // In a forked child: no call of the parent's other threads holds the device.
    void afterForkInChild() { inUse_ = false; }

  private:
    class InUse;
    int setting(unsigned long request, void *arg, long long *value);
    int setUpMode(uint32_t mode);
    int message(int fd, unsigned long request, const void *arg, const Fault *fault);
    void recordKernelLog(const char *format, ...) __attribute__((format(printf, 2, 3)));
    // The bus its bits go out on, and the CE line asserted meanwhile.
    SpiWires wires() const;
    // What a request's record line adds to the call's: where its bits went.
    RecordLine requestLine(const char *event, int fd) const;

    StripFeed &feed_;
    bool inUse_ = false;
    const SpiDeviceId device_;
    const uint32_t controllerModes_;  // every overlay's bus is a controller's
    uint32_t mode_ = 0;
    uint32_t speedHz_;
    uint8_t bitsPerWord_ = 8;
    size_t bufsiz_;
    unsigned align_;  // ARCH_DMA_MINALIGN of the board's kernel
};

}  // namespace glowsim
