#include "output/gpio_board.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output/errors.h"

namespace {

const char kernelCmdlinePath[] = "/proc/cmdline";
const char compatiblePath[] = "/proc/device-tree/compatible";
const char socRangesPath[] = "/proc/device-tree/soc/ranges";
const char rootAddressCellsPath[] = "/proc/device-tree/#address-cells";
const char socAddressCellsPath[] = "/proc/device-tree/soc/#address-cells";
const char socSizeCellsPath[] = "/proc/device-tree/soc/#size-cells";

// The GPIO block's address on the VideoCore bus, the same on every BCM283x
// and on the BCM2711; the soc node's ranges map that bus into the CPU's
// physical addresses.
constexpr uint64_t gpioBusAddress = 0x7E200000;

// The Pi 5's SoC: its header pins are RP1's, which no ranges lead to.
const char rp1Soc[] = "brcm,bcm2712";

enum { bcm2835Row, bcm2836Row, bcm2711Row, bcm2711HighPeripheralRow, rp1Row };

const GpioBoard boards[] = {
    {"a BCM2835 (Pi 1, Zero)", PinController::bcm2835Gpio, 0x20200000, 32, 14, 2},
    // The faster cores of the later boards need longer loops for the same pulse.
    {"a BCM2836 or BCM2837 (Pi 2, 3, Zero 2)", PinController::bcm2835Gpio, 0x3F200000, 32, 60, 50},
    {"a BCM2711 (Pi 4, 400, CM4)", PinController::bcm2835Gpio, 0xFE200000, 32, 60, 50},
    {"a BCM2711 in high-peripheral mode", PinController::bcm2835Gpio, 0x47E200000, 32, 60, 50},
    // Not measured on a board. The Pi 4's counts, stretched for a core that
    // runs at 2.4 GHz against the Pi 4's 1.5 to 1.8 (96 = 60 x 1.6, 80 = 50 x
    // 1.6), so that no pulse is shorter than on the Pi 4. RP1's stores are
    // posted across PCIe and reach the pin later and less evenly than the
    // core issues them; APA102s take a slow or uneven clock.
    {"a BCM2712 (Pi 5) with RP1", PinController::rp1Gpio, 0, 28, 96, 80},
};

// Without a device tree the command line tells the Pi 1 from the Pi 2 and 3.
constexpr uint32_t highPeripheralMemSize = 0x3F000000;
constexpr size_t cmdlineChunkBytes = 1024;

// The soc node's ranges of every Raspberry Pi fit many times over.
constexpr size_t maxRangesBytes = 256;

bool scanHex(const char *text, uint32_t *value) {
    unsigned int scanned;
    if (std::sscanf(text, "%x", &scanned) != 1) return false;
    *value = scanned;
    return true;
}

enum class Verdict { high, low, undecided };

// The Pi 2 and 3 firmware passes vc_mem.mem_size=0x3f000000; older boards
// pass boardrev=2 or 3 and no such size. Only the first of each key in a
// chunk counts.
Verdict judgeCmdlineChunk(const char *chunk) {
    static const char memSizeKey[] = "mem_size=";
    static const char boardRevKey[] = "boardrev=";
    uint32_t value;
    if (const char *memSize = std::strstr(chunk, memSizeKey)) {
        if (scanHex(memSize + sizeof memSizeKey - 1, &value) && value == highPeripheralMemSize) {
            return Verdict::high;
        }
    }
    if (const char *boardRev = std::strstr(chunk, boardRevKey)) {
        if (scanHex(boardRev + sizeof boardRevKey - 1, &value) && (value == 2 || value == 3)) {
            return Verdict::low;
        }
    }
    return Verdict::undecided;
}

// Whether the command line puts the block at 0x3F200000 rather than
// 0x20200000.
bool probeHighPeripheralBase() {
    std::FILE *cmdline = std::fopen(kernelCmdlinePath, "r");
    if (cmdline == nullptr) return false;
    char chunk[cmdlineChunkBytes];
    Verdict verdict = Verdict::undecided;
    while (verdict == Verdict::undecided && std::fgets(chunk, sizeof chunk, cmdline) != nullptr) {
        verdict = judgeCmdlineChunk(chunk);
    }
    std::fclose(cmdline);
    return verdict == Verdict::high;
}

// Up to `size` bytes of the file, or -1 with errno set where it cannot be
// opened or read (as where the kernel has no device tree).
ssize_t readFile(const char *path, uint8_t *bytes, size_t size) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return -1;
    size_t count = 0;
    ssize_t got = 0;
    while (count < size && (got = read(fd, bytes + count, size - count)) > 0) count += size_t(got);
    const int readError = errno;
    close(fd);
    if (got < 0) {
        errno = readError;
        return -1;
    }
    return ssize_t(count);
}

uint32_t bigEndianWord(const uint8_t *bytes) {
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

// compatible holds NUL-terminated strings, the board's model first and its
// SoC after it.
bool compatibleNames(const char *soc) {
    char strings[512];
    const ssize_t count =
        readFile(compatiblePath, reinterpret_cast<uint8_t *>(strings), sizeof strings - 1);
    if (count <= 0) return false;
    strings[count] = '\0';
    for (const char *name = strings; name < strings + count; name += std::strlen(name) + 1) {
        if (std::strcmp(name, soc) == 0) return true;
    }
    return false;
}

bool refusedBoard(OutputError *error, const char *format, const char *a, const char *b = "",
                  const char *c = "") {
    return describedFailure(error, OutputFailure::unsupportedBoard, ENODEV, nullptr, format, a, b,
                            c);
}

// The soc node's ranges as the tree holds them: entries of a child bus
// address, a parent (physical) address and a size, each of the cell count
// the tree gives it.
struct SocRanges {
    uint8_t bytes[maxRangesBytes + 1];  // one more, to tell a longer file
    size_t count;
    unsigned childCells;   // soc's #address-cells
    unsigned parentCells;  // the root's #address-cells
    unsigned sizeCells;    // soc's #size-cells
    unsigned entryCells() const { return childCells + parentCells + sizeCells; }
};

// A #address-cells or #size-cells property: one big-endian cell. A count of
// more than two would not fit the 64 bits of an address.
bool readCellCount(const char *path, unsigned *cells, OutputError *error) {
    uint8_t bytes[8];
    const ssize_t count = readFile(path, bytes, sizeof bytes);
    char what[64];
    if (count < 0) {
        return refusedBoard(error, "%s cannot be read (%s)", path, std::strerror(errno));
    }
    if (count != 4) {
        std::snprintf(what, sizeof what, "%zd bytes", count);
        return refusedBoard(error, "%s holds %s, not one cell", path, what);
    }
    *cells = bigEndianWord(bytes);
    if (*cells < 1 || *cells > 2) {
        std::snprintf(what, sizeof what, "%u", *cells);
        return refusedBoard(error, "%s is %s, not 1 or 2", path, what);
    }
    return true;
}

uint64_t valueOfCells(const uint8_t *at, unsigned cells) {
    uint64_t value = 0;
    for (unsigned i = 0; i < cells; ++i) value = value << 32 | bigEndianWord(at + 4 * i);
    return value;
}

// "<0x7e000000 0x3f000000 0x01000000> <...>", and any bytes short of a
// whole cell after them: what was read, for a message.
void describeRanges(const SocRanges &ranges, char *out, size_t size) {
    size_t used = 0;
    auto append = [&](const char *format, unsigned value) {
        if (used < size) used += size_t(std::snprintf(out + used, size - used, format, value));
    };
    std::snprintf(out, size, "%s", ranges.count ? "" : "empty");
    const size_t cells = ranges.count / 4;
    unsigned inEntry = 0;  // cells of the entry shown so far
    for (size_t i = 0; i < cells; ++i) {
        append(inEntry == 0 ? (i ? " <0x%08x" : "<0x%08x") : " 0x%08x",
               bigEndianWord(ranges.bytes + 4 * i));
        if (++inEntry == ranges.entryCells() || i + 1 == cells) {
            append(">", 0);
            inEntry = 0;
        }
    }
    if (ranges.count % 4)
        append(cells ? " and %u bytes more" : "%u bytes", unsigned(ranges.count % 4));
}

enum class Translation { translated, malformed, noMatch };

// The physical address of a bus address. An empty ranges maps the bus one to
// one, as the device tree's rules have it.
Translation translate(const SocRanges &ranges, uint64_t busAddress, uint64_t *physical) {
    if (ranges.count == 0) {
        *physical = busAddress;
        return Translation::translated;
    }
    // Whole entries counted out rather than divided: 32-bit ARM cores before
    // ARMv7VE divide through a helper of the compiler's runtime library, which
    // the module would then need beside the C library.
    const size_t entryBytes = 4 * ranges.entryCells();
    size_t wholeEntries = 0;
    while (wholeEntries + entryBytes <= ranges.count) wholeEntries += entryBytes;
    if (ranges.count > maxRangesBytes || wholeEntries != ranges.count) {
        return Translation::malformed;
    }
    for (size_t at = 0; at < ranges.count; at += entryBytes) {
        const uint8_t *entry = ranges.bytes + at;
        const uint64_t child = valueOfCells(entry, ranges.childCells);
        const uint64_t parent = valueOfCells(entry + 4 * ranges.childCells, ranges.parentCells);
        const uint64_t length =
            valueOfCells(entry + 4 * (ranges.childCells + ranges.parentCells), ranges.sizeCells);
        if (busAddress >= child && busAddress - child < length) {
            *physical = parent + (busAddress - child);
            return Translation::translated;
        }
    }
    return Translation::noMatch;
}

const GpioBoard *boardWithBlockAt(uint64_t physical) {
    for (const GpioBoard &board : boards) {
        if (board.controller == PinController::bcm2835Gpio && board.gpioBlock == physical) {
            return &board;
        }
    }
    return nullptr;
}

// The GPIO block where the soc node's ranges put it: on a known board, or
// refused with what the tree held.
bool boardOfRanges(SocRanges &ranges, const GpioBoard **board, OutputError *error) {
    if (!readCellCount(socAddressCellsPath, &ranges.childCells, error) ||
        !readCellCount(rootAddressCellsPath, &ranges.parentCells, error) ||
        !readCellCount(socSizeCellsPath, &ranges.sizeCells, error)) {
        return false;
    }
    char held[200], counts[352], addresses[80];
    describeRanges(ranges, held, sizeof held);
    uint64_t physical = 0;
    switch (translate(ranges, gpioBusAddress, &physical)) {
        case Translation::malformed:
            std::snprintf(counts, sizeof counts,
                          "%zu bytes (%s), not whole ranges of %u cells (%u of the soc's "
                          "#address-cells, %u of the root's, %u of the soc's #size-cells)",
                          ranges.count, held, ranges.entryCells(), ranges.childCells,
                          ranges.parentCells, ranges.sizeCells);
            return refusedBoard(error, "%s holds %s", socRangesPath, counts);
        case Translation::noMatch:
            std::snprintf(addresses, sizeof addresses, "%#llx", (unsigned long long)gpioBusAddress);
            return refusedBoard(error,
                                "no range of %s (%s) holds the GPIO block's "
                                "bus address %s",
                                socRangesPath, held, addresses);
        case Translation::translated:
            break;
    }
    *board = boardWithBlockAt(physical);
    if (*board == nullptr) {
        std::snprintf(addresses, sizeof addresses, "%#llx to %#llx",
                      (unsigned long long)gpioBusAddress, (unsigned long long)physical);
        return refusedBoard(error,
                            "%s (%s) maps the GPIO block's bus address %s, "
                            "where no Raspberry Pi 1 to 4 has it",
                            socRangesPath, held, addresses);
    }
    return true;
}

}  // namespace

bool detectGpioBoard(const GpioBoard **board, OutputError *error) {
    if (compatibleNames(rp1Soc)) {
        *board = &boards[rp1Row];
        return true;
    }
    SocRanges ranges = {};
    const ssize_t count = readFile(socRangesPath, ranges.bytes, sizeof ranges.bytes);
    if (count < 0) {
        // No device tree: the command line decides, once a device is open.
        *board = nullptr;
        return true;
    }
    ranges.count = size_t(count);
    return boardOfRanges(ranges, board, error);
}

const GpioBoard *boardOfCommandLine() {
    return &boards[probeHighPeripheralBase() ? bcm2836Row : bcm2835Row];
}
