#include "options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>

#include "board_table.h"
#include "led_chain.h"
#include "scenario_rules.h"

namespace glowsim {

namespace {

bool parseCount(const std::string &text, long &out) {
    if (text.empty()) return false;
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (errno || *end || v < 0) return false;
    out = v;
    return true;
}

bool parseSeconds(const std::string &text, double &out) {
    if (text.empty()) return false;
    char *end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (*end || !std::isfinite(v) || v < 0) return false;
    out = v;
    return true;
}

template <typename Count>
bool parseCountUpTo(const std::string &text, long low, long high, Count &out) {
    long v;
    if (!parseCount(text, v) || v < low || v > high) return false;
    out = Count(v);
    return true;
}

bool parseViewKind(const std::string &text, ViewKind &out) {
    if (text == "auto")
        out = ViewKind::automatic;
    else if (text == "truecolor" || text == "truecolour")
        out = ViewKind::trueColour;
    else if (text == "256")
        out = ViewKind::palette256;
    else if (text == "text")
        out = ViewKind::text;
    else
        return false;
    return true;
}

struct ValueOption {
    const char *name;
    const char *expects;
    std::function<bool(Options &, const std::string &)> take;
};

const std::vector<ValueOption> &valueOptions() {
    static const std::string boards = "one of " + boardNames();
    static const std::vector<ValueOption> table = {
        {"--leds", "a count of LEDs, 1 to 1000000",
         [](Options &o, const std::string &v) { return parseCountUpTo(v, 1, maxLeds, o.leds); }},
        {"--order", "three letters r, g and b in some order, as the strip takes them",
         [](Options &o, const std::string &v) {
             return LedChain::validOrder((o.order = v).c_str());
         }},
        {"--board", boards.c_str(),
         [](Options &o, const std::string &v) { return boardNamed((o.board = v).c_str()); }},
        {"--pins", "DATA,CLOCK, two different GPIO numbers from 0 to 31",
         [](Options &o, const std::string &v) {
             int data, clock;
             return parseStripPins((o.pins = v).c_str(), &data, &clock);
         }},
        {"--spi-bufsiz", "a size in bytes, 1 to 1073741824",
         [](Options &o, const std::string &v) {
             return parseCountUpTo(v, 1, maxSpiBufsiz, o.spiBufsiz);
         }},
        {"--spi-align", "a power of two from 1 to 4096",
         [](Options &o, const std::string &v) {
             return parseCount(v, o.spiAlign) && validSpiAlign(o.spiAlign);
         }},
        {"--frames", "a count of frames, 1 or more",
         [](Options &o, const std::string &v) { return parseCount(v, o.frames) && o.frames > 0; }},
        {"--seconds", "a number of seconds",
         [](Options &o, const std::string &v) { return parseSeconds(v, o.seconds); }},
        {"--png", "a file name",
         [](Options &o, const std::string &v) { return !(o.png = v).empty(); }},
        {"--png-scale", "a count of pixels per LED, 1 to 100",
         [](Options &o, const std::string &v) {
             return parseCountUpTo(v, 1, 100, o.pngSettings.scale);
         }},
        {"--png-rows", "frames or time",
         [](Options &o, const std::string &v) {
             o.pngSettings.rows = v == "time" ? PngRows::time : PngRows::frames;
             return v == "time" || v == "frames";
         }},
        {"--vcd", "a file name",
         [](Options &o, const std::string &v) { return !(o.vcd = v).empty(); }},
        {"--replay", "a record file",
         [](Options &o, const std::string &v) { return !(o.replay = v).empty(); }},
        {"--view", "auto, truecolor, 256 or text",
         [](Options &o, const std::string &v) { return parseViewKind(v, o.view.kind); }},
        {"--every", "a count of frames, 1 or more",
         [](Options &o, const std::string &v) {
             return parseCountUpTo(v, 1, 1000000000, o.view.every);
         }},
        {"--python", "the interpreter to run the program with",
         [](Options &o, const std::string &v) { return !(o.python = v).empty(); }},
    };
    return table;
}

// Options that change the board or the run of a program: a record has
// neither.
const char *const programOnly[] = {"--board",   "--pins",    "--spi-bufsiz",
                                   "--no-root", "--seconds", "--python"};
const char *const pictureOnly[] = {"--png-scale", "--png-rows"};

bool checkCombinations(const Options &o, const std::set<std::string> &given, std::string &error) {
    if (!o.script.empty() && !o.replay.empty()) {
        error = "--replay shows a record; it runs no program";
        return false;
    }
    if (!o.replay.empty()) {
        for (const char *name : programOnly)
            if (given.count(name)) {
                error = std::string(name) + ": a replay runs no program for it to change";
                return false;
            }
        if (o.pngSettings.rows == PngRows::time) {
            error = "--png-rows time: a record keeps no times, only frames";
            return false;
        }
    }
    for (const char *name : pictureOnly)
        if (given.count(name) && o.png.empty()) {
            error = std::string(name) + ": draws nothing without --png FILE";
            return false;
        }
    return true;
}

// A file glowsim will write: one there must be writable, else its
// directory must be.
bool canWrite(const std::string &path, std::string &why) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            why = std::string("can't write: ") + std::strerror(EISDIR);
            return false;
        }
        if (access(path.c_str(), W_OK) == 0) return true;
    } else {
        size_t slash = path.rfind('/');
        std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
        if (access(dir.c_str(), W_OK | X_OK) == 0) return true;
    }
    why = std::string("can't write: ") + std::strerror(errno);
    return false;
}

// mode: R_OK for a file glowsim or the program reads, X_OK for one it runs.
bool canUse(const std::string &path, int mode, std::string &why) {
    std::string verb = mode == X_OK ? "can't run: " : "can't read: ";
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        why = verb + std::strerror(EISDIR);
        return false;
    }
    if (access(path.c_str(), mode) == 0) return true;
    why = verb + std::strerror(errno);
    return false;
}

}  // namespace

bool checkFiles(const Options &o, std::string &error) {
    std::string why;
    auto fails = [&](const char *option, const std::string &path, bool ok) {
        if (!ok) error = (*option ? std::string(option) + " " : "") + path + ": " + why;
        return !ok;
    };
    bool replay = !o.replay.empty();
    return !(
        fails("--png", o.png, o.png.empty() || canWrite(o.png, why)) ||
        fails("--vcd", o.vcd, o.vcd.empty() || canWrite(o.vcd, why)) ||
        fails("--replay", o.replay, !replay || o.replay == "-" || canUse(o.replay, R_OK, why)) ||
        fails("--python", o.python, replay || canUse(o.python, X_OK, why)) ||
        fails("", o.script, replay || o.script == "-" || canUse(o.script, R_OK, why)));
}

bool parseOptions(int argc, char **argv, Options &o, std::string &error) {
    std::set<std::string> given;
    int i = 1;
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg.size() < 2 || arg[0] != '-') break;  // the program and its own arguments
        if (arg == "-h" || arg == "--help") {
            o.help = true;
            return true;
        }
        if (arg == "--no-root") {
            o.noRoot = true;
            given.insert(arg);
            continue;
        }
        std::string name = arg, value;
        bool inlineValue = false;
        size_t eq = arg.find('=');
        if (eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        const ValueOption *option = nullptr;
        for (const ValueOption &candidate : valueOptions())
            if (name == candidate.name) option = &candidate;
        if (!option) {
            error = name + ": no such option";
            return false;
        }
        if (!inlineValue) {
            if (i + 1 >= argc) {
                error = name + " needs " + option->expects;
                return false;
            }
            value = argv[++i];
        }
        if (!option->take(o, value)) {
            error = name + " " + value + ": expected " + option->expects;
            return false;
        }
        given.insert(name);
    }
    if (i < argc) {
        o.script = argv[i++];
        for (; i < argc; ++i) o.scriptArgs.push_back(argv[i]);
    }
    if (o.script.empty() && o.replay.empty()) {
        error = "no program to run";
        return false;
    }
    return checkCombinations(o, given, error);
}

const char *usageText() {
    return "usage: glowsim [options] SCRIPT [ARGS...]\n"
           "       glowsim [options] --replay RECORD\n"
           "\n"
           "Runs a glowrail program with python3 on a simulated board and shows its LED\n"
           "strip in the terminal. The same program runs on a Pi as\n"
           "`sudo VENV/bin/python3 SCRIPT` or `sudo python2.7 SCRIPT`.\n"
           "\n"
           "The board:\n"
           "  --leds N            the strip has N LEDs (default: as many as the program sends)\n"
           "  --order RGB         the strip's colour order on the wire (default brg)\n"
           "  --board BOARD       the board and its current firmware and kernel: pi1, pi2,\n"
           "                      pi3, zero2, pi4, pi5, or pi2-oldfw (a Pi 2 with the\n"
           "                      older firmware's command line) (default pi3)\n"
           "  --pins DATA,CLOCK   the GPIO pins a bit-banged strip hangs on (default: the\n"
           "                      first two pins the program makes outputs)\n"
           "  --spi-bufsiz N      the SPI device's buffer size in bytes (default 4096)\n"
           "  --spi-align N       the kernel's alignment of each SPI transfer within that\n"
           "                      buffer (default the board's: 32 on pi1, 64 on pi2, pi3\n"
           "                      and zero2, 128 on pi4 and pi5)\n"
           "  --no-root           the devices refuse to open, as for a user without sudo\n"
           "\n"
           "The run:\n"
           "  --frames N          stop the program after N frames\n"
           "  --seconds S         stop the program S seconds after its first frame\n"
           "                      (stopping is Ctrl-C first, so the program can clear the strip;\n"
           "                      SIGTERM 3 s later, SIGKILL 3 s after that)\n"
           "  --png FILE          write a picture: time runs down, the strip across\n"
           "  --png-scale N       each LED a square of N pixels (default 10)\n"
           "  --png-rows MODE     frames: a row per frame (the default); time: a row every\n"
           "                      1/30 s, each showing the frame on the strip then\n"
           "  --vcd FILE          write the clock and data lines as a Value Change Dump\n"
           "  --view MODE         auto, truecolor, 256 or text (default auto: the live view on\n"
           "                      a terminal, one line of text per frame otherwise)\n"
           "  --every N           text view: one line every Nth frame\n"
           "  --replay RECORD     show a record written with GLOWSIM_RECORD instead of running;\n"
           "                      --leds, --order and --frames apply to it\n"
           "  --python PATH       the interpreter (default /usr/bin/python3; /usr/bin/python2.7,\n"
           "                      or a venv's python3)\n"
           "\n"
           "The exit status is the program's own.\n";
}

}  // namespace glowsim
