// glowsim's command line: every option declared once, with its check and its
// help, in options.cpp.
#pragma once

#include <string>
#include <vector>

#include "strip_specs.h"
#include "timeline_png.h"
#include "view.h"

namespace glowsim {

struct Options {
    // The simulated board.
    long leds = -1;  // -1: a strip grows to whatever the program sends
    std::string order;
    std::string board = "pi3";
    std::string pins;
    // The strips --strip names, in its order; none: one behind no gate on
    // each bus with devices, and one on GPIO pins (--pins).
    std::vector<StripSpec> strips;
    std::string spi;  // the overlays of --spi; empty: the default
    long spiBufsiz = -1;
    long spiAlign = -1;  // -1: the board's kernel's
    bool noRoot = false;
    // A user without root rights in these groups ("gpio,spi", "" for none);
    // unset while groupsGiven is false.
    bool groupsGiven = false;
    std::string groups;

    // The run.
    long frames = -1;
    double seconds = -1;
    std::string png;
    PngSettings pngSettings;
    std::string vcd;
    std::string record;  // a copy of a live run's record
    std::string replay;  // show a record written earlier instead of running a program
    ViewSettings view;
    std::string python = "/usr/bin/python3";

    std::string script;
    std::vector<std::string> scriptArgs;
};

enum class Parsed { run, help, refused };

// help: `message` is the help text; refused: it says why, naming the option,
// and nothing has run. A file the options name that cannot be read or
// written is refused too, so that a run never ends in a file glowsim cannot
// make.
Parsed parseOptions(int argc, char **argv, Options &options, std::string &message);

}  // namespace glowsim
