// Where each emulated strip hangs on the board's wires, and its length and
// colour order: the scenario's GLOWSIM_STRIPS and glowsim's --strip, read by
// this one rule. A spec is
//
//   PLACE[:leds=N][:order=RGB]
//
// PLACE is spi<bus> for a strip on that bus's data and clock wires, which
// takes every frame on the bus; spi<bus>-ce<n> for one behind a buffer gated
// by the bus's CE line n, which takes only what is clocked while that line is
// asserted; gpio<data>,<clock> for one on two GPIO pins; gpio for one on the
// first two pins the program makes outputs, data first. The record names
// each strip by its place, the pins a gpio strip took included.
#pragma once

#include <string>
#include <vector>

namespace glowsim {

struct StripSpec {
    enum class Wires { spi, gpio };
    Wires wires = Wires::spi;
    unsigned bus = 0;
    int gate = -1;                    // spi: the CE line of its buffer's gate; -1: none
    int dataPin = -1, clockPin = -1;  // gpio: -1 until the program makes two outputs
    long leds = -1;                   // -1: the scenario's length for every strip
    std::string order;                // empty: the scenario's order for every strip
};

// One spec; false, with `why` saying what is wrong, for anything else.
bool parseStripSpec(const std::string &text, StripSpec *spec, std::string *why);

// Specs joined by ';' (a gpio place has a comma of its own), checked as a
// list: no two strips in one place, and at most one gpio strip without pins.
bool parseStripSpecs(const char *text, std::vector<StripSpec> *specs, std::string *why);
bool checkStripList(const std::vector<StripSpec> &specs, std::string *why);

// "spi0", "spi0-ce1", "gpio23,24" or "gpio": the place as a spec gives it.
std::string placeOf(const StripSpec &spec);
// The whole spec as parseStripSpec takes it, and a list as parseStripSpecs does.
std::string specText(const StripSpec &spec);
std::string specListText(const std::vector<StripSpec> &specs);

}  // namespace glowsim
