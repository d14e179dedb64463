// The board's files: the paths the simulator emulates, the one table of
// emulated descriptors, and open, fopen, close, close_range, closefrom and
// dup on them. The devices behind the descriptors are spidev.h's and
// gpio_block.h's; the files that only hold text or bytes (/proc/cmdline,
// spidev's bufsiz, the device tree's properties) are served from here. The
// table also holds the simulator's own descriptors (the record's), which the
// program never opened and so never sees: every call of its on one fails
// with EBADF, as it would without the simulator, and none of its closes
// reaches one.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

#include "faults.h"
#include "record_writer.h"
#include "scenario.h"

namespace glowsim {

// `simulator` is a descriptor of the simulator's own, which no path names.
enum class Emulated {
    none,
    spidev,
    mem,
    gpiomem,   // the BCM2835 GPIO block's
    gpiomem0,  // RP1's GPIO registers
    cmdline,
    bufsiz,
    compatible,
    socRanges,
    rootAddressCells,
    rootSizeCells,
    socAddressCells,
    socSizeCells,
    simulator
};

// Every /dev/spidev<bus>.<cs> path is the board's: those of the devices its
// overlays make open, the others give ENOENT.
Emulated emulatedPath(const char *path);
// What an open descriptor stands for; none for the program's own files.
Emulated descriptorKind(int fd);
// Which device of its kind an emulated descriptor is of: for spidev, the
// index of its device in the scenario's list.
unsigned descriptorUnit(int fd);

// A descriptor the simulator opened for itself; false when the table cannot
// hold it, and then the program's calls may reach it.
bool claimDescriptor(int fd);
void releaseDescriptor(int fd);
bool isSimulatorDescriptor(int fd);

class BoardFiles {
  public:
    BoardFiles(const Scenario &scenario, RecordWriter &record, FaultList &faults);

    // Each returns what the wrapped call returns, with errno set on failure.
    int open(const char *event, const char *path, int flags, mode_t mode);
    FILE *fopen(const char *path, const char *mode);
    int close(int fd);
    // Both leave the simulator's own descriptors open.
    int closeRange(unsigned first, unsigned last, int flags);
    void closeFrom(int lowest);
    void duplicated(int fd, int copy);  // after a dup of fd (or onto copy) gave copy

  private:
    int emulatedOpen(Emulated kind, const char *path, int flags);
    bool nodeExists(Emulated kind) const;
    bool userMayOpen(Emulated kind) const;
    std::string contentOf(Emulated kind) const;
    void recordOpen(const char *event, const char *path, int flags, int result);
    void recordClose(int fd, int result);
    // The emulated descriptors in [first, last] that a real call just closed.
    void forgetClosed(unsigned first, unsigned last);

    RecordWriter &record_;
    FaultList &faults_;
    const BoardModel *board_;  // nullptr: no board named
    bool root_;
    unsigned groups_;  // UserGroup bits of a user without root rights
    bool cmdlineMissing_;
    std::string cmdline_;
    const BoardModel *deviceTree_;  // nullptr: the board has no device tree
    bool socRangesGiven_;
    std::string socRanges_;
    size_t spiBufsiz_;
    std::vector<SpiDeviceId> spiDevices_;
};

}  // namespace glowsim
