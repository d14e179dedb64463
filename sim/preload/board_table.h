// The boards the simulator can be, one row each: what a program sees of the
// board it runs on. A board is added as one more row in board_table.cpp.
#pragma once

#include <cstdint>
#include <string>

namespace glowsim {

struct BoardModel {
    const char *name;     // as GLOWSIM_BOARD names it
    const char *cmdline;  // /proc/cmdline as the board's firmware writes it
    uint64_t gpioBlock;   // physical address of the GPIO register block
};

const BoardModel &defaultBoard();
const BoardModel *boardNamed(const char *name);  // nullptr for an unknown name
std::string boardNames();                        // "pi1, pi2", for messages
// Whether `address` is the GPIO block of any of the boards.
bool isGpioBlockOfABoard(uint64_t address);

}  // namespace glowsim
