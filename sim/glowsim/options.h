// glowsim's command line.
#pragma once

#include <string>
#include <vector>

#include "timeline_png.h"
#include "view.h"

namespace glowsim {

struct Options {
    // The simulated board.
    long leds = -1;  // -1: the strip grows to whatever the program sends
    std::string order;
    std::string board = "pi3";
    std::string pins;
    long spiBufsiz = -1;
    long spiAlign = -1;  // -1: the board's kernel's
    bool noRoot = false;

    // The run.
    long frames = -1;
    double seconds = -1;
    std::string png;
    PngSettings pngSettings;
    std::string vcd;
    std::string replay;  // show a record written earlier instead of running a program
    ViewSettings view;
    std::string python = "/usr/bin/python3";

    std::string script;
    std::vector<std::string> scriptArgs;
    bool help = false;
};

// False with `error` set when the command line is not one glowsim takes.
bool parseOptions(int argc, char **argv, Options &options, std::string &error);

// False with `error` set when a file the options name cannot be read or
// written, so that a run never ends in a file glowsim cannot make.
bool checkFiles(const Options &options, std::string &error);

const char *usageText();

}  // namespace glowsim
