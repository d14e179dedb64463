/*
 * Turns the process's environment into one Scenario, with a reader function for each group of
 * settings and a warning, rather than a failure, for text it refuses. The readers fill the same
 * struct in turn, so their order counts: readBoard sets an SPI alignment that readSpidev may then
 * replace, and readSpiDevices fills the device list that readStrips walks when it has to make
 * default strips. The parsers and bounds shared with other code come from the included headers;
 * the small ones here handle sizes, flags, hex and paths.
 */
#include "scenario.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "led_chain.h"
#include "real.h"
#include "scenario_rules.h"

namespace glowsim {

namespace {

// Base 0 lets "0x10" give 16 and "010" give 8. Empty text is refused first, since strtoull would
// end at its terminator and pass it as 0, and a leading minus because strtoull would wrap "-1" to
// a huge number. Overflow comes back as ULLONG_MAX, which each caller's upper bound rejects.
bool parseSize(const char *text, unsigned long long *value) {
    if (text == nullptr || *text == '\0' || *text == '-') return false;
    char *end = nullptr;
    *value = std::strtoull(text, &end, 0);
    return *end == '\0';
}

// Unset, empty and exactly "0" are off; other text is on, "no" and "00" included.
bool envFlag(const char *name) {
    const char *v = std::getenv(name);
    return v && *v && std::strcmp(v, "0") != 0;
}

// "7e000000..." as the bytes it spells; any number of them, none included.
bool parseHexBytes(const char *text, std::string *bytes) {
    std::string out;
    for (const char *at = text; *at != '\0'; at += 2) {
        char pair[3] = {at[0], at[1], '\0'};
        // With an odd number of digits the last pair holds the terminator, which is no hex digit,
        // so "7e0" returns false here before the step of two could run past the end. The casts
        // matter because isxdigit is undefined for negative char values.
        if (!std::isxdigit((unsigned char)pair[0]) || !std::isxdigit((unsigned char)pair[1])) {
            return false;
        }
        out += char(std::strtoul(pair, nullptr, 16));
    }
    *bytes = out;
    return true;
}

void warn(const std::string &text) { writeToStderr(("glowsim: " + text + "\n").c_str()); }

// Absolute, so that a child that reopens it after the program moved to
// another directory finds the same one.
std::string absolutePath(const char *path) {
    if (path[0] == '/') return path;
    char cwd[4096];
    // If the working directory can't be had, the path stays relative.
    return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : std::string(path);
}

void readRecord(Scenario &s) {
    const char *socket = std::getenv("GLOWSIM_RECORD_SOCKET");
    const char *path = std::getenv("GLOWSIM_RECORD");
    // The socket wins when both are set, and an empty variable counts as unset.
    if (socket && *socket) {
        s.record = {RecordDestination::Kind::socket, absolutePath(socket)};
    } else if (path && *path) {
        s.record = {RecordDestination::Kind::file, absolutePath(path)};
    }
    if (std::getenv("GLOWSIM_RECORD_FD")) {
        warn(
            "GLOWSIM_RECORD_FD is not read any more: name a file with GLOWSIM_RECORD or a "
            "socket with GLOWSIM_RECORD_SOCKET");
    }
    const char *trace = std::getenv("GLOWSIM_TRACE");
    if (trace && !parseTraceList(trace, &s.trace)) {
        warn("GLOWSIM_TRACE: unknown event kind in: " + std::string(trace));
    }
}

void readStripDefaults(Scenario &s) {
    unsigned long long n = 0;
    if (const char *v = std::getenv("GLOWSIM_LEDS")) {
        // 0 is accepted: it is the default too, and lets a chain grow to what it is fed.
        if (parseSize(v, &n) && n <= maxLeds) {
            s.leds = uint32_t(n);
        } else {
            warn("GLOWSIM_LEDS: not a LED count: " + std::string(v));
        }
    }
    if (const char *order = std::getenv("GLOWSIM_ORDER")) {
        if (LedChain::validOrder(order)) {
            s.order = order;
        } else {
            warn("GLOWSIM_ORDER: not three distinct letters of r, g, b: " + std::string(order));
        }
    }
}

// Without GLOWSIM_STRIPS, a strip where a program most likely sends: on
// each bus that has devices, and on the pins GLOWSIM_PINS names or the
// program drives.
std::vector<StripSpec> defaultStrips(const Scenario &s) {
    std::vector<StripSpec> strips;
    for (const SpiDeviceId &device : s.spiDevices) {
        // Comparing with the last strip alone is enough because the devices come grouped by bus.
        // "spi0-2cs,spi1-3cs" makes five devices, 0.0, 0.1, 1.0, 1.1 and 1.2, but two SPI strips.
        if (!strips.empty() && strips.back().bus == device.bus) continue;
        StripSpec spec;
        spec.bus = device.bus;
        strips.push_back(spec);
    }
    StripSpec gpio;
    gpio.wires = StripSpec::Wires::gpio;
    const char *pins = std::getenv("GLOWSIM_PINS");
    // parseStripPins writes the pins only on success, so "auto", unset and refused text all leave
    // StripSpec's own defaults.
    if (pins && *pins && std::strcmp(pins, "auto") != 0 &&
        !parseStripPins(pins, &gpio.dataPin, &gpio.clockPin)) {
        warn("GLOWSIM_PINS: not two distinct pins 0-" + std::to_string(stripPinCount - 1) +
             " as <data>,<clock>: " + std::string(pins));
    }
    strips.push_back(gpio);
    return strips;
}

void readSpiDevices(Scenario &s) {
    std::string why;
    const char *overlays = std::getenv("GLOWSIM_SPI");
    // The list is written only on success, so a refused one leaves nothing behind for the default
    // to clash with. "off" succeeds with no devices and is kept; an empty value names no overlay,
    // so it is warned about and replaced.
    if (overlays == nullptr || !parseSpiOverlays(overlays, &s.spiDevices, &why)) {
        if (overlays != nullptr) warn("GLOWSIM_SPI: " + why);
        parseSpiOverlays(defaultSpiOverlays, &s.spiDevices, &why);
    }
}

void readStrips(Scenario &s) {
    const char *strips = std::getenv("GLOWSIM_STRIPS");
    std::string why;
    if (strips && *strips && parseStripSpecs(strips, &s.strips, &why)) {
        const char *pins = std::getenv("GLOWSIM_PINS");
        if (pins && *pins) {
            warn(
                "GLOWSIM_PINS is not read where GLOWSIM_STRIPS names the strips: give the "
                "pins there, as gpio<data>,<clock>");
        }
        return;
    }
    // A refused list falls through to the default strips, where GLOWSIM_PINS does count.
    if (strips && *strips) warn("GLOWSIM_STRIPS: " + why);
    s.strips = defaultStrips(s);
}

void readBoard(Scenario &s) {
    if (const char *name = std::getenv("GLOWSIM_BOARD")) {
        if (const BoardModel *board = boardNamed(name)) {
            s.board = board;
        } else {
            warn("GLOWSIM_BOARD: not one of " + boardNames() + ": " + std::string(name));
        }
    }
    // What follows from the board is set once the board is settled, and before the variables below
    // that override it.
    s.cmdline = s.board ? s.board->cmdline : unnamedBoardCmdline();
    s.deviceTree = s.board != nullptr;
    if (const char *v = std::getenv("GLOWSIM_DEVICE_TREE")) {
        if (std::strcmp(v, "0") == 0) {
            s.deviceTree = false;
        } else if (std::strcmp(v, "1") != 0) {
            warn("GLOWSIM_DEVICE_TREE: only 0 (none) or 1 (the board's) is known: " +
                 std::string(v));
        }
    }
    if (s.board) s.spiAlign = s.board->spiAlign;
    if (const char *text = std::getenv("GLOWSIM_CMDLINE")) {
        s.cmdline = text;
        // The text ends in a newline whether or not the variable has one; an empty value becomes a
        // lone newline.
        if (s.cmdline.empty() || s.cmdline.back() != '\n') s.cmdline += '\n';
    }
    s.cmdlineMissing = envFlag("GLOWSIM_CMDLINE_MISSING");
    if (const char *hex = std::getenv("GLOWSIM_SOC_RANGES")) {
        if (parseHexBytes(hex, &s.socRanges)) {
            // The flag tells an empty value, which parses as zero bytes, from an unset one.
            s.socRangesGiven = true;
        } else {
            warn("GLOWSIM_SOC_RANGES: not bytes in hex: " + std::string(hex));
        }
    }
}

void readUser(Scenario &s) {
    if (envFlag("GLOWSIM_NO_ROOT")) s.root = false;
    if (const char *groups = std::getenv("GLOWSIM_GROUPS")) {
        if (parseUserGroups(groups, &s.groups)) {
            // A valid list takes root away by itself, even an empty one, which means a user in
            // none of the groups. A refused list leaves root as it was.
            s.root = false;
        } else {
            warn("GLOWSIM_GROUPS: not a list of " + userGroupNames() + ": " + std::string(groups));
        }
    }
}

void readSpidev(Scenario &s) {
    unsigned long long n = 0;
    if (const char *v = std::getenv("GLOWSIM_SPI_BUFSIZ")) {
        if (parseSize(v, &n) && n > 0 && n <= maxSpiBufsiz) {
            s.spiBufsiz = size_t(n);
        } else {
            warn("GLOWSIM_SPI_BUFSIZ: not a size: " + std::string(v));
        }
    }
    if (const char *v = std::getenv("GLOWSIM_SPI_MAX_HZ")) {
        // The bound is checked before narrowing: 4294967296 would otherwise become a rate of 0.
        if (parseSize(v, &n) && n > 0 && n <= UINT32_MAX) {
            s.spiMaxHz = uint32_t(n);
        } else {
            warn("GLOWSIM_SPI_MAX_HZ: not a rate in Hz: " + std::string(v));
        }
    }
    if (const char *v = std::getenv("GLOWSIM_SPI_ALIGN")) {
        // Spidev divides by the alignment when it rounds lengths up, so 0 must not get through;
        // validSpiAlign refuses it.
        if (parseSize(v, &n) && validSpiAlign(n)) {
            s.spiAlign = unsigned(n);
        } else {
            warn("GLOWSIM_SPI_ALIGN: not a power of two from 1 to " + std::to_string(maxSpiAlign) +
                 ": " + std::string(v));
        }
    }
    s.nullSpi = envFlag("GLOWSIM_NULL_SPI");
}

}  // namespace

Scenario scenarioFromEnvironment() {
    Scenario s;
    readRecord(s);
    readStripDefaults(s);
    readBoard(s);
    readSpidev(s);
    readSpiDevices(s);
    readStrips(s);
    readUser(s);
    if (const char *v = std::getenv("GLOWSIM_REGS")) {
        // Other text keeps the registers traced, with a warning unless it is empty.
        s.regsUntraced = std::strcmp(v, "untraced") == 0;
        if (!s.regsUntraced && *v)
            warn("GLOWSIM_REGS: only \"untraced\" is known: " + std::string(v));
    }
    if (const char *faultText = std::getenv("GLOWSIM_FAULTS")) {
        if (!s.faults.add(faultText))
            warn("GLOWSIM_FAULTS: bad fault list: " + std::string(faultText));
    }
    return s;
}

}  // namespace glowsim
