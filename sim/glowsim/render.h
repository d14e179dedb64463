// How a strip looks as text: the terminal cells of the live view, its status
// line, and the plain one-line-per-frame summary. Pure functions of their
// input, so that what a user sees can be checked byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "program_end.h"
#include "record_reader.h"

namespace glowsim {

enum class ColourMode { trueColour, palette256 };

// What a view draws an LED in: the light it gives, as the strip model
// reckons it, full light at 255 in each channel.
struct DrawnColour {
    uint8_t r, g, b;
};
DrawnColour drawnColour(const Led &led);

// The xterm 256-colour palette index nearest to an RGB colour: the 6x6x6
// cube or the 24-step grey ramp, whichever is closer.
int paletteIndex(uint8_t r, uint8_t g, uint8_t b);

struct Layout {
    unsigned perRow = 0;     // LEDs on each row
    unsigned rows = 0;       // rows drawn
    unsigned cellWidth = 2;  // terminal columns per LED
    size_t hidden = 0;       // LEDs past the last row that fits
};

// Rows of even length that fit `columns`, at most `maxRows` of them; cells
// shrink to one column before LEDs are left out.
Layout layoutStrip(size_t leds, unsigned columns, unsigned maxRows);

// The LED rows, each ending in "\x1b[0m\x1b[K\n" so that a redraw in place
// overwrites whatever the row held before.
std::string renderLedRows(const std::vector<Led> &leds, const Layout &layout, ColourMode mode);

struct Status {
    uint64_t frames = 0;
    double fps = -1;    // below 0: not known
    std::string strip;  // its place, which names it: "spi0", "gpio23,24"
    std::string transport;
    uint64_t speedHz = 0;
    uint64_t wireNs = 0;
    uint32_t messages = 0, writes = 0;
    size_t leds = 0;
    size_t hidden = 0;
    bool ended = false;
    ProgramEnd end;
};

// The status line; `plain` leaves out the terminal's styling escapes. With
// `columns`, it is shortened to fit that many: short forms first, then the
// least needed parts left out; the frame count and the exit status stay.
std::string renderStatus(const Status &status, bool plain = false, unsigned columns = 0);

// Terminal columns a line takes: escape sequences take none, and each UTF-8
// character one.
unsigned visibleWidth(const std::string &line);

// Cuts a styled line to at most `columns` visible characters, keeping its
// escapes, so that it never wraps and the redraw's line count stays true.
std::string fitToWidth(const std::string &line, unsigned columns);

// One LED as text: "rrggbb", with "/N" after it when its 5-bit brightness N
// is not the full 31 and the LED is lit.
std::string ledHex(const Led &led);

// "frame N: rrggbb rrggbb ...\n", or with the strip's place,
// "frame N on spi0-ce1: rrggbb ...\n"
std::string summaryLine(const Frame &frame, bool nameStrip = false);

// "8 MHz", "1.25 MHz", "500 kHz"
std::string formatRate(uint64_t hz);
// "126 µs", "1.26 ms"
std::string formatDuration(uint64_t ns);

}  // namespace glowsim
