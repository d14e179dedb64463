// The boards the simulator can be, one row each: what a program sees of the
// board it runs on. A board is added as one more row in board_table.cpp;
// sim/README.md says where each value comes from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace glowsim {

enum class Backing { none, ram, peripherals };

// A window of the board's physical address space, [start, end).
struct PhysicalRange {
    uint64_t start, end;
    Backing backing;
};

// A list among a table's constants: a pointer and a count.
template <typename T>
struct Span {
    const T *items;
    size_t count;
    const T *begin() const { return items; }
    const T *end() const { return items + count; }
};

// The #address-cells and #size-cells of the device tree's root and of its
// soc node, which say how many cells each number of soc's ranges has.
struct TreeCells {
    uint32_t rootAddress, rootSize, socAddress, socSize;
};

// A whole array of a table's. For a device-tree string list that is each
// string and its NUL, as the file holds them (the literal's own terminator
// is the last string's NUL).
template <typename T, size_t N>
constexpr Span<T> all(const T (&items)[N]) {
    return {items, N};
}

struct BoardModel {
    const char *name;     // as GLOWSIM_BOARD names it
    const char *summary;  // the model it stands for, for a runner's help
    const char *cmdline;  // /proc/cmdline as the board's firmware writes it
    // /proc/device-tree/compatible: NUL-terminated strings, one after another.
    Span<char> compatible;
    TreeCells cells;
    // /proc/device-tree/soc/ranges, as its device tree's cells (big-endian in the file).
    Span<uint32_t> socRanges;
    // Physical address of the BCM2835 GPIO block, which /dev/mem maps there
    // and /dev/gpiomem whatever the offset; 0 for none.
    uint64_t gpioBlock;
    // Physical address of RP1's GPIO registers, which /dev/gpiomem0 maps; 0
    // for none.
    uint64_t rp1Gpio;
    unsigned spiAlign;        // ARCH_DMA_MINALIGN of the kernel it boots by default
    Span<PhysicalRange> map;  // RAM and peripheral windows; the rest is unbacked
};

Span<BoardModel> boardModels();                  // every row, in the table's order
const BoardModel *boardNamed(const char *name);  // nullptr for an unknown name
std::string boardNames();                        // "pi1, pi2, ...", for messages

// With no board named: the command line older firmware wrote, and the
// GPIO block maps at either address that command line can lead a program to.
const char *unnamedBoardCmdline();
bool isGpioBlockOfAnUnnamedBoard(uint64_t address);

// What lies at a physical address of the board.
Backing backingAt(const BoardModel &board, uint64_t address);

}  // namespace glowsim
