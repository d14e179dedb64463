// The emulated board behind the preload library's wrappers, one per process,
// set up from the scenario as the library loads. Every call the wrappers hand
// it enters here and goes on to the part that emulates it; a call on an
// emulated descriptor goes to the device node of the descriptor's kind, and
// to no other:
//
//   files.h         the emulated paths, the descriptor table, open, fopen,
//                   close, close_range and dup, and the files that hold text
//   device_node.h   what a device node answers, unless its driver says more:
//   spidev.h          each /dev/spidev<bus>.<cs>: ioctls, messages, write and read
//   gpio_block.h      /dev/mem and /dev/gpiomem: the GPIO register block and
//                     its mapping
//   rp1_gpio.h        /dev/gpiomem0: the Pi 5's RP1 GPIO registers
//   spi_buses.h     the SoC's SPI controllers and the overlays that give them devices
//   strip_feed.h    the strips on the wires, their frames and pulses
//   faults.h        the injected faults (malloc's are checked here)
//   record_writer.h the record, whose destination every process opens anew
//   board_table.h   what each board model shows a program
//   scenario.h      the GLOWSIM_* settings
//
// One lock, the board's, is held for the whole of each call, and only there:
// a call never waits for anything else while it holds it. A call that must
// wait (held by a fault, or for a device another thread's call is using) lets
// it go while it waits, so that the program's threads go on, each call whole.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "device_node.h"
#include "faults.h"
#include "files.h"
#include "gpio_block.h"
#include "record_writer.h"
#include "rp1_gpio.h"
#include "scenario.h"
#include "spidev.h"
#include "strip_feed.h"
#include "tracer.h"

namespace glowsim {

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
    int closeRange(unsigned first, unsigned last, int flags);
    void closeFrom(int lowest);
    // Before a dup2 or dup3 onto `to`: the simulator's own descriptor moves.
    void clearWayFor(int to);
    void duplicated(int fd, int copy);  // after a dup of fd (or onto copy) gave copy
    void *mmap(void *addr, size_t length, int prot, int flags, int fd, uint64_t offset);
    bool failMalloc(size_t size);  // true: this malloc must fail

    bool addFaults(const char *faultText);
    void clearFaults();
    void flushFrame();
    void recordExit(int status);

    // The calls a `hold` fault holds: how many wait now, a wait until so
    // many do, and their release, each call going on as it would have.
    unsigned heldCalls();
    void waitForHeldCalls(unsigned count);
    void releaseHeldCalls();

    // A fork is a pause of the program: the pending frame ends in the parent,
    // so that the child does not show a copy of it, and the child opens its
    // own record.
    void beforeFork();
    void afterForkInParent();
    void afterForkInChild();

    // A vfork child shares the board's memory but not its descriptors, its
    // record or its exit: what it closes or copies passes by the board.
    bool inOtherProcess() const;

  private:
    class Entry;
    // The register tracer's way in: each access enters the board as a call
    // does, and goes to the BCM2835 block or to RP1's.
    struct Registers final : RegisterBus {
        explicit Registers(bool rp1) : rp1(rp1) {}
        uint32_t read(uint32_t word) override;
        void write(uint32_t word, uint32_t value) override;
        const bool rp1;
    };
    // The devices' way to wait, and the registers', on the board's lock.
    struct Waits final : CallWaits {
        void holdUntilReleased() override;
        void waitForChange() override;
        void announceChange() override;
    };

    explicit Board(Scenario &scenario);
    template <typename Result, typename Work>
    Result serve(Result failure, Work work);
    void armFaults();
    void holdRegisterAccess();
    void waitForChange();
    // The device node an emulated descriptor is of; nullptr for the
    // simulator's own, which the program never opened.
    DeviceNode *nodeOf(int fd);

    std::recursive_mutex lock_;
    // Announced whenever a call releases a device, or the program held calls.
    std::condition_variable_any changed_;
    uint64_t holdsBegun_ = 0;
    uint64_t holdsReleased_ = 0;  // every hold up to this one
    pid_t pid_;
    FaultList faults_;
    RecordWriter record_;
    StripFeed feed_;
    Registers registers_{false};
    Registers rp1Registers_{true};
    Waits waits_;
    BoardFiles files_;
    std::vector<std::unique_ptr<Spidev>> spidevs_;  // in the scenario's order of devices
    GpioBlock gpio_;
    GpioMemory gpiomem_;
    Rp1Gpio rp1_;
    bool exited_ = false;
};

}  // namespace glowsim
