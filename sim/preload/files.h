// The board's files: the paths the simulator emulates, the one table of
// emulated descriptors, and open, fopen, close and dup on them. The devices
// behind the descriptors are spidev.h's and gpio_block.h's; the files that
// only hold text or bytes (/proc/cmdline, spidev's bufsiz, the device tree's
// properties) are served from here.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

#include "faults.h"
#include "record_writer.h"
#include "scenario.h"

namespace glowsim {

enum class Emulated { none, spidev, mem, cmdline, bufsiz, compatible, socRanges };

Emulated emulatedPath(const char *path);
// What an open descriptor stands for; none for the program's own files.
Emulated descriptorKind(int fd);

class BoardFiles {
  public:
    BoardFiles(const Scenario &scenario, RecordWriter &record, FaultList &faults);

    // Each returns what the wrapped call returns, with errno set on failure.
    int open(const char *event, const char *path, int flags, mode_t mode);
    FILE *fopen(const char *path, const char *mode);
    int close(int fd);
    void duplicated(int fd, int copy);  // after a dup of fd (or onto copy) gave copy

  private:
    int emulatedOpen(Emulated kind, int flags);
    std::string contentOf(Emulated kind) const;
    void recordOpen(const char *event, const char *path, int flags, int result);

    RecordWriter &record_;
    FaultList &faults_;
    bool noRoot_;
    bool cmdlineMissing_;
    std::string cmdline_;
    const BoardModel *deviceTree_;  // nullptr: the board has no device tree
    size_t spiBufsiz_;
};

}  // namespace glowsim
