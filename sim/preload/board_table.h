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

struct BoardModel {
    const char *name;     // as GLOWSIM_BOARD names it
    const char *cmdline;  // /proc/cmdline as the board's firmware writes it
    // /proc/device-tree/compatible: NUL-terminated strings, one after another.
    const char *compatible;
    size_t compatibleSize;
    // /proc/device-tree/soc/ranges, as its device tree's cells (big-endian in the file).
    uint32_t socRanges[12];
    size_t socRangeCells;
    uint64_t gpioBlock;    // physical address of the BCM2835 GPIO block; 0 for none
    unsigned spiAlign;     // ARCH_KMALLOC_MINALIGN of the kernel it boots by default
    PhysicalRange map[6];  // RAM and peripheral windows; the rest is unbacked
    size_t mapRanges;
};

const BoardModel *boardNamed(const char *name);  // nullptr for an unknown name
std::string boardNames();                        // "pi1, pi2, ...", for messages

// With no board named: the command line older firmware wrote, and the
// GPIO block maps at either address that command line can lead a program to.
const char *unnamedBoardCmdline();
bool isGpioBlockOfAnUnnamedBoard(uint64_t address);

// What lies at a physical address of the board.
Backing backingAt(const BoardModel &board, uint64_t address);

}  // namespace glowsim
