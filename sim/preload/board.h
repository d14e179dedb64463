// The emulated board behind the preload library's wrappers, one per process,
// set up from the scenario as the library loads. Every call the wrappers hand
// it enters here and goes on to the part that emulates it:
//
//   files.h         the emulated paths, the descriptor table, open, fopen,
//                   close and dup, and the files that hold text
//   spidev.h        /dev/spidev0.0: ioctls, messages, write and read
//   gpio_block.h    /dev/mem: the GPIO register block and its mapping
//   strip_feed.h    the strip on the wires, its frames and pulses
//   faults.h        the injected faults (malloc's are checked here)
//   board_table.h   what each board model shows a program
//   scenario.h      the GLOWSIM_* settings
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "faults.h"
#include "files.h"
#include "gpio_block.h"
#include "record_writer.h"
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
    void duplicated(int fd, int copy);  // after a dup of fd (or onto copy) gave copy
    void *mmap(void *addr, size_t length, int prot, int flags, int fd, uint64_t offset);
    bool failMalloc(size_t size);  // true: this malloc must fail

    bool addFaults(const char *faultText);
    void clearFaults();
    void flushFrame();
    void recordExit(int status);

  private:
    class Entry;
    // The register tracer's way in: each access enters the board as a call does.
    struct Registers final : RegisterBus {
        uint32_t read(uint32_t word) override;
        void write(uint32_t word, uint32_t value) override;
    };

    explicit Board(Scenario &scenario);
    template <typename Result, typename Work>
    Result serve(Result failure, Work work);
    void armFaults();

    std::recursive_mutex lock_;
    FaultList faults_;
    RecordWriter record_;
    StripFeed feed_;
    Registers registers_;
    BoardFiles files_;
    Spidev spidev_;
    GpioBlock gpio_;
    bool exited_ = false;
};

}  // namespace glowsim
