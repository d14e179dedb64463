/*
 * Stands between the program's file calls and the real ones, and answers those meant for the
 * simulated board. An open is sorted by path, then checked for faults, then either passed on or
 * handled by emulatedOpen. That gives a device node a marked entry in the descriptor table, and a
 * readable file an unmarked in-memory copy of its content. Close, range close and duplication keep
 * the table in step with the real descriptors, since a stale mark would turn an ordinary file into
 * a device. The simulator's own descriptors are marked in the same table, which keeps the program
 * from closing them.
 */
#include "files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "hooks.h"
#include "real.h"
#include "scenario_rules.h"
#include "spi_buses.h"

namespace glowsim {

namespace {

// Paths are compared as whole strings, so each spelling to be caught needs its own row. Spidev
// nodes are absent because parseSpidevPath recognises them.
const struct {
    const char *path;
    Emulated kind;
} emulatedFiles[] = {
    {"/dev/mem", Emulated::mem},
    {"/dev/gpiomem", Emulated::gpiomem},
    {"/dev/gpiomem0", Emulated::gpiomem0},
    {"/proc/cmdline", Emulated::cmdline},
    {"/sys/module/spidev/parameters/bufsiz", Emulated::bufsiz},
    // /proc/device-tree is a link to the firmware's tree in sysfs.
    {"/proc/device-tree/compatible", Emulated::compatible},
    {"/sys/firmware/devicetree/base/compatible", Emulated::compatible},
    {"/proc/device-tree/soc/ranges", Emulated::socRanges},
    {"/sys/firmware/devicetree/base/soc/ranges", Emulated::socRanges},
    {"/proc/device-tree/#address-cells", Emulated::rootAddressCells},
    {"/sys/firmware/devicetree/base/#address-cells", Emulated::rootAddressCells},
    {"/proc/device-tree/#size-cells", Emulated::rootSizeCells},
    {"/sys/firmware/devicetree/base/#size-cells", Emulated::rootSizeCells},
    {"/proc/device-tree/soc/#address-cells", Emulated::socAddressCells},
    {"/sys/firmware/devicetree/base/soc/#address-cells", Emulated::socAddressCells},
    {"/proc/device-tree/soc/#size-cells", Emulated::socSizeCells},
    {"/sys/firmware/devicetree/base/soc/#size-cells", Emulated::socSizeCells},
};

// The group that may open each device node besides root, as Raspberry Pi
// OS's udev rules give them (mode 0660); /dev/mem is root's alone.
unsigned groupOf(Emulated kind) {
    switch (kind) {
        case Emulated::spidev:
            return spiGroup;
        case Emulated::gpiomem:
        case Emulated::gpiomem0:
            return gpioGroup;
        default:
            // No group bit at all: the `&` in userMayOpen then gives 0, and only root gets
            // through.
            return 0;
    }
}

// A property of cells, as the tree's files hold it: each cell big-endian.
std::string bigEndianCells(Span<uint32_t> cells) {
    std::string bytes;
    for (uint32_t cell : cells) {
        // The highest byte goes first, so a cell of 2 becomes the bytes 00 00 00 02 whatever the
        // host's byte order.
        for (int shift = 24; shift >= 0; shift -= 8) bytes += char((cell >> shift) & 0xFF);
    }
    return bytes;
}

// The one table of emulated descriptors, indexed by descriptor, so that the
// wrappers can tell theirs from the program's without the board's lock.
constexpr int descriptorLimit = 1024;
// `kind` alone is atomic, as it is what the wrappers read without the lock. `flags` and `unit`
// mean something only while `kind` is not none.
struct EmulatedDescriptor {
    std::atomic<Emulated> kind{Emulated::none};
    int flags = 0;
    unsigned unit = 0;  // which device of its kind
};
EmulatedDescriptor descriptorTable[descriptorLimit];

// An emulated device still needs a real descriptor number, so that the
// program's other files never get the same one.
int reserveDescriptor(Emulated kind, int flags, unsigned unit = 0) {
    // Always opened for reading and writing, so that a later fdopen accepts whatever mode the
    // program gave. The flags it asked for are kept in the table instead; only O_CLOEXEC matters
    // to the real descriptor.
    int fd = GLOWSIM_REAL(open)("/dev/null", O_RDWR | (flags & O_CLOEXEC));
    if (fd < 0) return -1;
    if (fd >= descriptorLimit) {
        GLOWSIM_REAL(close)(fd);
        // Set after the close, which may itself change errno.
        errno = EMFILE;
        return -1;
    }
    // `kind` is stored last, because it is what makes the entry count as in use; by then the other
    // two fields must belong to this descriptor.
    descriptorTable[fd].flags = flags;
    descriptorTable[fd].unit = unit;
    descriptorTable[fd].kind = kind;
    return fd;
}

// Each open gets a file of its own in memory, so reads and seeks on it need no emulation and the
// table has no entry for it. Empty content skips the loop and gives an empty file.
int openContentFile(const std::string &content, int flags) {
    int fd = memfd_create("glowsim", (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0);
    if (fd < 0) return -1;
    size_t done = 0;
    // A write may take only part of the bytes, so the loop goes on from `done`. No progress counts
    // as failure, and the program sees EIO whatever the cause was.
    while (done < content.size()) {
        ssize_t n = GLOWSIM_REAL(write)(fd, content.data() + done, content.size() - done);
        if (n <= 0) {
            GLOWSIM_REAL(close)(fd);
            errno = EIO;
            return -1;
        }
        done += size_t(n);
    }
    // The writes left the offset at the end, where the program's first read would find nothing.
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// The index of a device the board's overlays make, or -1 when it has none.
int spidevUnitOf(const std::vector<SpiDeviceId> &devices, const char *path) {
    SpiDeviceId device;
    if (!parseSpidevPath(path, &device)) return -1;
    for (size_t i = 0; i < devices.size(); ++i) {
        // The position in the scenario's list becomes the `unit` in the descriptor table.
        if (devices[i] == device) return int(i);
    }
    return -1;
}

// Gives the open flags for an fopen mode, or -1 if it does not start with r, w or a, as an empty
// one does not. Letters after the first other than '+' and 'e' are ignored, so "rb" equals "r".
int flagsOfMode(const char *mode) {
    int flags = 0;
    switch (mode[0]) {
        case 'r':
            flags = O_RDONLY;
            break;
        case 'w':
            flags = O_WRONLY | O_CREAT | O_TRUNC;
            break;
        case 'a':
            flags = O_WRONLY | O_CREAT | O_APPEND;
            break;
        default:
            return -1;
    }
    for (const char *p = mode + 1; *p; ++p) {
        // The old access mode must be cleared first: "w+" starts as O_WRONLY, and or-ing O_RDWR
        // onto that would give neither of the two.
        if (*p == '+') flags = (flags & ~O_ACCMODE) | O_RDWR;
        if (*p == 'e') flags |= O_CLOEXEC;
    }
    return flags;
}

}  // namespace

// True for the simulator's own descriptors as well, since their kind is not none either. Callers
// that must tell them apart ask isSimulatorDescriptor first. The range test comes before the
// lookup, so -1 or a number past the table is simply not emulated.
bool isEmulatedDescriptor(int fd) {
    return fd >= 0 && fd < descriptorLimit &&
           descriptorTable[fd].kind.load(std::memory_order_relaxed) != Emulated::none;
}

bool anyEmulatedDescriptorIn(unsigned first, unsigned last) {
    // The table's limit also ends the loop when `last` is the largest unsigned value, where `fd <=
    // last` would always hold.
    for (unsigned fd = first; fd <= last && fd < unsigned(descriptorLimit); ++fd)
        if (isEmulatedDescriptor(int(fd))) return true;
    return false;
}

// Marks a descriptor as the simulator's own, after which `close` answers EBADF for it and the
// range closes step around it. A number outside the table cannot be marked, and the caller learns
// that from false.
bool claimDescriptor(int fd) {
    if (fd < 0 || fd >= descriptorLimit) return false;
    descriptorTable[fd].flags = 0;
    descriptorTable[fd].kind = Emulated::simulator;
    return true;
}

void releaseDescriptor(int fd) {
    // Only the simulator's own mark is removed, so a call with some other number leaves an
    // emulated device's entry alone.
    if (isSimulatorDescriptor(fd)) descriptorTable[fd].kind = Emulated::none;
}

bool isSimulatorDescriptor(int fd) { return descriptorKind(fd) == Emulated::simulator; }

Emulated descriptorKind(int fd) {
    return isEmulatedDescriptor(fd) ? descriptorTable[fd].kind.load() : Emulated::none;
}

// 0 is also the unit of the first device, so the kind has to be checked before this is relied on.
unsigned descriptorUnit(int fd) { return isEmulatedDescriptor(fd) ? descriptorTable[fd].unit : 0; }

// Tells only whether the simulator answers for the path, not whether the board has the file: a
// spidev path with no such device is still emulated, and its open then fails with ENOENT instead
// of reaching the host's node.
Emulated emulatedPath(const char *path) {
    if (path == nullptr || path[0] != '/') return Emulated::none;
    SpiDeviceId device;
    if (parseSpidevPath(path, &device)) return Emulated::spidev;
    for (const auto &f : emulatedFiles) {
        if (std::strcmp(path, f.path) == 0) return f.kind;
    }
    return Emulated::none;
}

// `deviceTree_` is both switch and source: it is the board when the scenario has a tree and null
// otherwise. contentOf dereferences it unchecked, so emulatedOpen has to test it first.
BoardFiles::BoardFiles(const Scenario &scenario, RecordWriter &record, FaultList &faults)
    : record_(record),
      faults_(faults),
      board_(scenario.board),
      root_(scenario.root),
      groups_(scenario.groups),
      cmdlineMissing_(scenario.cmdlineMissing),
      cmdline_(scenario.cmdline),
      deviceTree_(scenario.deviceTree ? scenario.board : nullptr),
      socRangesGiven_(scenario.socRangesGiven),
      socRanges_(scenario.socRanges),
      spiBufsiz_(scenario.spiBufsiz),
      spiDevices_(scenario.spiDevices) {}

// /dev/mem is on every board and a spidev node wherever an overlay makes it
// (spidevUnitOf); a gpiomem node only where its block is.
bool BoardFiles::nodeExists(Emulated kind) const {
    if (kind == Emulated::gpiomem) return board_ && board_->gpioBlock != 0;
    if (kind == Emulated::gpiomem0) return board_ && board_->rp1Gpio != 0;
    return true;
}

bool BoardFiles::userMayOpen(Emulated kind) const { return root_ || (groupOf(kind) & groups_); }

std::string BoardFiles::contentOf(Emulated kind) const {
    switch (kind) {
        case Emulated::cmdline:
            return cmdline_;
        case Emulated::compatible:
            // The length comes from the count and not from a terminator, because this property is
            // a list of strings with a NUL after each.
            return std::string(deviceTree_->compatible.items, deviceTree_->compatible.count);
        case Emulated::socRanges:
            // Ranges given by the scenario win over the board's, even when they are empty.
            return socRangesGiven_ ? socRanges_ : bigEndianCells(deviceTree_->socRanges);
        case Emulated::rootAddressCells:
            return bigEndianCells({&deviceTree_->cells.rootAddress, 1});
        case Emulated::rootSizeCells:
            return bigEndianCells({&deviceTree_->cells.rootSize, 1});
        case Emulated::socAddressCells:
            return bigEndianCells({&deviceTree_->cells.socAddress, 1});
        case Emulated::socSizeCells:
            return bigEndianCells({&deviceTree_->cells.socSize, 1});
        default:
            // The value as sysfs prints a parameter, with a newline: 4096 gives "4096\n". Any kind
            // without a case above ends here too, so callers must pass only kinds that have
            // content.
            return std::to_string(spiBufsiz_) + "\n";
    }
}

int BoardFiles::emulatedOpen(Emulated kind, const char *path, int flags) {
    int unit = 0;
    switch (kind) {
        case Emulated::spidev:
            unit = spidevUnitOf(spiDevices_, path);
            if (unit < 0) {
                errno = ENOENT;
                return -1;
            }
            [[fallthrough]];
        case Emulated::mem:
        case Emulated::gpiomem:
        case Emulated::gpiomem0:
            // Existence is tested before permission, so a user without rights gets ENOENT for a
            // missing node and EACCES only for one that is there.
            if (!nodeExists(kind)) {
                errno = ENOENT;
                return -1;
            }
            if (!userMayOpen(kind)) {
                errno = EACCES;
                return -1;
            }
            return reserveDescriptor(kind, flags, unsigned(unit));
        case Emulated::cmdline:
            if (cmdlineMissing_) {
                errno = ENOENT;
                return -1;
            }
            return openContentFile(contentOf(kind), flags);
        case Emulated::bufsiz:
            return openContentFile(contentOf(kind), flags);
        case Emulated::compatible:
        case Emulated::socRanges:
        case Emulated::rootAddressCells:
        case Emulated::rootSizeCells:
        case Emulated::socAddressCells:
        case Emulated::socSizeCells:
            if (!deviceTree_) {
                errno = ENOENT;
                return -1;
            }
            return openContentFile(contentOf(kind), flags);
        default:
            errno = ENOENT;
            return -1;
    }
}

void BoardFiles::recordOpen(const char *event, const char *path, int flags, int result) {
    if (!record_.tracing(traceCalls)) return;
    RecordLine line(event);
    line.text("path", path).number("flags", flags).number("result", result);
    line.number("errno", result < 0 ? errno : 0);
    record_.emit(line);
}

int BoardFiles::open(const char *event, const char *path, int flags, mode_t mode) {
    Emulated kind = emulatedPath(path);
    // The check comes before the path is sorted any further, because a fault that names a path
    // also strikes the program's ordinary files. It always has an errno, as the parser refuses
    // `short` and `hold` for open.
    const Fault *fault = faults_.checkPath(FaultCall::open, path, kind != Emulated::none);
    int result;
    if (fault) {
        result = -1;
        errno = fault->error;
    } else if (kind == Emulated::none) {
        result = GLOWSIM_REAL(open)(path, flags, mode);
    } else {
        result = emulatedOpen(kind, path, flags);
    }
    // An ordinary open leaves no line unless a fault struck it.
    if (fault || kind != Emulated::none) recordOpen(event, path, flags, result);
    return result;
}

FILE *BoardFiles::fopen(const char *path, const char *mode) {
    Emulated kind = emulatedPath(path);
    bool emulated = kind != Emulated::none;
    // fopen opens the file, so an open fault stands for it as well.
    const Fault *fault = faults_.checkPath(FaultCall::fopen, path, emulated);
    // Asked even when an fopen fault has already fired, so that open faults count this call too.
    // If both fire, the fopen fault decides the errno.
    const Fault *openFault = faults_.checkPath(FaultCall::open, path, emulated);
    if (!fault) fault = openFault;
    int flags = mode ? flagsOfMode(mode) : -1;
    FILE *result = nullptr;
    int fd = -1;
    if (fault) {
        errno = fault->error;
    } else if (flags < 0) {
        errno = EINVAL;
    } else if (!emulated) {
        result = GLOWSIM_REAL(fopen)(path, mode);
    } else if ((fd = emulatedOpen(kind, path, flags)) >= 0) {
        result = fdopen(fd, mode);
        // Without a stream the program has no way to close the descriptor, so it is closed here.
        // `close` is this class's own, which also clears the table's mark, and errno is saved
        // around it so that the reason fdopen failed is the one reported.
        if (result == nullptr) {
            int e = errno;
            close(fd);
            errno = e;
        }
    }
    if (record_.tracing(traceCalls) && (fault || emulated)) {
        RecordLine line("fopen");
        line.text("path", path).text("mode", mode).number("flags", flags);
        line.number("result", result ? fileno(result) : -1).number("errno", result ? 0 : errno);
        record_.emit(line);
    }
    return result;
}

int BoardFiles::close(int fd) {
    // To the program this descriptor does not exist, so the attempt is neither counted by a fault
    // nor recorded.
    if (isSimulatorDescriptor(fd)) {
        errno = EBADF;
        return -1;
    }
    const Fault *fault = faults_.check(FaultCall::close);
    // As in the kernel, the descriptor is gone even when close reports an error.
    if (isEmulatedDescriptor(fd)) descriptorTable[fd].kind = Emulated::none;
    int result = GLOWSIM_REAL(close)(fd);
    // A fault changes only what is reported; the descriptor has been closed by now.
    if (fault && fault->error) {
        errno = fault->error;
        result = -1;
    }
    recordClose(fd, result);
    return result;
}

void BoardFiles::recordClose(int fd, int result) {
    if (!record_.tracing(traceCalls)) return;
    RecordLine line("close");
    line.number("fd", fd).number("result", result).number("errno", result < 0 ? errno : 0);
    record_.emit(line);
}

// Clears the marks and writes the close lines for a range that the caller has really closed.
// Ordinary descriptors in it get no line, unlike those closed one at a time.
void BoardFiles::forgetClosed(unsigned first, unsigned last) {
    for (unsigned fd = first; fd <= last && fd < unsigned(descriptorLimit); ++fd) {
        Emulated kind = descriptorKind(int(fd));
        if (kind == Emulated::none || kind == Emulated::simulator) continue;
        descriptorTable[fd].kind = Emulated::none;
        recordClose(int(fd), 0);
    }
}

// The kernel's close_range, in pieces around the simulator's own
// descriptors. Marking descriptors close-on-exec closes none now, and the
// simulator's are so already.
int BoardFiles::closeRange(unsigned first, unsigned last, int flags) {
    auto next = GLOWSIM_REAL_IF_ANY(close_range);
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    // An inverted range is passed on as well, so that the error is the kernel's own.
    if (first > last || (flags & CLOSE_RANGE_CLOEXEC)) return next(first, last, flags);
    unsigned from = first;
    for (unsigned fd = first; fd <= last && fd < unsigned(descriptorLimit); ++fd) {
        // `from` is the start of the piece not yet closed. Closing 3 to 10 with the simulator on 5
        // closes 3 to 4, moves `from` to 6, and leaves 6 to 10 for the call after the loop.
        if (!isSimulatorDescriptor(int(fd))) continue;
        if (fd > from) {
            // A failure ends the call here; pieces before this one stay closed and their marks are
            // already gone.
            if (next(from, fd - 1, flags) != 0) return -1;
            forgetClosed(from, fd - 1);
        }
        from = fd + 1;
    }
    // Happens when `last` is itself the simulator's: nothing is left, and going on would pass an
    // inverted range.
    if (from > last) return 0;
    if (next(from, last, flags) != 0) return -1;
    forgetClosed(from, last);
    return 0;
}

// closefrom around the simulator's own descriptors, which all lie below the
// table's limit: one by one up to the last of them, the rest at once.
void BoardFiles::closeFrom(int lowest) {
    unsigned from = lowest < 0 ? 0 : unsigned(lowest);
    for (unsigned fd = from; fd < unsigned(descriptorLimit); ++fd) {
        if (!isSimulatorDescriptor(int(fd))) continue;
        if (fd > from) {
            // Results are ignored, because many of these numbers are not open and closing them
            // just fails.
            for (unsigned below = from; below < fd; ++below) GLOWSIM_REAL(close)(int(below));
            forgetClosed(from, fd - 1);
        }
        from = fd + 1;
    }
    if (auto next = GLOWSIM_REAL_IF_ANY(closefrom)) {
        next(int(from));
    } else {
        // Without a closefrom in the C library, each number up to the process's limit is closed in
        // turn.
        for (long fd = from; fd < sysconf(_SC_OPEN_MAX); ++fd) GLOWSIM_REAL(close)(int(fd));
    }
    forgetClosed(from, unsigned(descriptorLimit) - 1);
}

void BoardFiles::duplicated(int fd, int copy) {
    // A failed duplication has no entry to fill, and duplicating a descriptor onto itself changes
    // nothing.
    if (fd == copy || copy < 0 || copy >= descriptorLimit) return;
    Emulated kind = descriptorKind(fd);
    // The entry is written even when `fd` is an ordinary file: `copy` may have replaced an
    // emulated device, whose old mark must not outlive it.
    descriptorTable[copy].flags = kind == Emulated::none ? 0 : descriptorTable[fd].flags;
    descriptorTable[copy].unit = kind == Emulated::none ? 0 : descriptorTable[fd].unit;
    descriptorTable[copy].kind = kind;
    if (record_.tracing(traceCalls)) {
        RecordLine line("dup");
        line.number("fd", fd).number("result", copy).number("errno", 0);
        record_.emit(line);
    }
}

}  // namespace glowsim
