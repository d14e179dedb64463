/*
 * Turns the command line into a filled Options, a help text or a refusal, with CLI11 doing the
 * parsing. parseOptions sets up the app, declare and declareStrips tie the options to fields of
 * the caller's Options, and parsing runs a given value through its own check before storing it.
 * The words CLI11 leaves over become the program and its arguments, and refusal then looks at
 * rules that span several options or concern no option. While options are declared, programOnly
 * gathers those a replay can't honour, and the end of declare sets them against --replay. The
 * checks share one convention: an empty string accepts, and other text is what the user reads.
 */
#include "options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>

#include "board_table.h"
#include "led_chain.h"
#include "scenario_rules.h"
#include "spi_buses.h"
#include "strip_specs.h"

namespace glowsim {

namespace {

// The left column of the help, given to CLI11 in parseOptions and subtracted here from the full
// width: descriptions wrap at 80 - 22 = 58 characters. Both uses must keep the same value, or the
// right column no longer ends at helpWidth.
constexpr size_t helpColumn = 22;
constexpr size_t helpWidth = 80;

// A file glowsim will write: one there must be writable, else its
// directory must be.
std::string cannotWrite(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        // access() would pass a writable directory, so this case is told apart first and its
        // reason supplied by hand, as no call has failed to set errno.
        if (S_ISDIR(st.st_mode)) return path + ": can't write: " + std::strerror(EISDIR);
        if (access(path.c_str(), W_OK) == 0) return "";
    } else {
        // The directory that would hold the new file: "out.png" gives ".", "/out.png" gives "/"
        // and "a/b/out.png" gives "a/b". The root needs its own case because the part before its
        // slash is empty.
        size_t slash = path.rfind('/');
        std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
        // Making a new entry takes both write and search permission on the directory.
        if (access(dir.c_str(), W_OK | X_OK) == 0) return "";
    }
    // Both ways down to here end in a failed access(), so errno holds its reason and not that of
    // the earlier stat().
    return path + ": can't write: " + std::strerror(errno);
}

// mode: R_OK for a file glowsim or the program reads, X_OK for one it runs.
std::string cannotUse(const std::string &path, int mode) {
    std::string verb = mode == X_OK ? ": can't run: " : ": can't read: ";
    struct stat st;
    // On a directory, read and execute permission mean listing and searching, so access() alone
    // would let one through as a script or an interpreter.
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return path + verb + std::strerror(EISDIR);
    if (access(path.c_str(), mode) == 0) return "";
    return path + verb + std::strerror(errno);
}

// The checks an option's value must pass, each with an empty description so
// that the help shows the option's own words instead. A count is read as
// CLI11 then stores it.
CLI::Validator rule(std::function<std::string(std::string &)> check) {
    // The function gets the value by reference and could rewrite it before it is stored; the
    // checks in this file leave it as typed.
    return CLI::Validator(std::move(check), "");
}

// Both bounds are included. The lambda copies them and the wording, because the validator outlives
// this call. Text that is no number fails in the cast, before n is compared.
CLI::Validator countFrom(long long low, long long high, const std::string &what) {
    return rule([=](std::string &text) -> std::string {
        long long n = 0;
        if (CLI::detail::lexical_cast(text, n) && n >= low && n <= high) return "";
        return text + ": expected " + what;
    });
}

// The match is exact, case included. The list for the message is joined once, here, so {"frames",
// "time"} is refused with "expected one of frames, time".
CLI::Validator memberOf(const std::vector<std::string> &names) {
    std::string list;
    for (const std::string &n : names) list += (list.empty() ? "" : ", ") + n;
    return rule([=](std::string &text) -> std::string {
        for (const std::string &n : names)
            if (text == n) return "";
        return text + ": expected one of " + list;
    });
}

std::vector<std::string> boardList() {
    std::vector<std::string> names;
    for (const BoardModel &b : boardModels()) names.push_back(b.name);
    return names;
}

// "32 on pi1, 64 on pi2, pi3 and zero2, 128 on pi4 and pi5", from the table.
std::string alignmentsOfBoards() {
    // The map sorts by alignment, so the text runs from the smallest upwards whatever the order of
    // the table; boards with the same alignment keep the table's order.
    std::map<unsigned, std::vector<std::string>> byAlign;
    for (const BoardModel &b : boardModels()) byAlign[b.spiAlign].push_back(b.name);
    std::string text;
    for (const auto &entry : byAlign) {
        if (!text.empty()) text += ", ";
        text += std::to_string(entry.first) + " on ";
        for (size_t i = 0; i < entry.second.size(); ++i) {
            // For three boards, i = 1 puts ", " before the second and i = 2, the last, puts " and
            // " before the third; a single board gets neither.
            if (i) text += i + 1 == entry.second.size() ? " and " : ", ";
            text += entry.second[i];
        }
    }
    return text;
}

std::string boardLines() {
    std::string text;
    // The leading newline and two blanks make each board an indented item to wrapped(), which then
    // hangs a long summary's continuation at four blanks.
    for (const BoardModel &b : boardModels())
        text += "\n  " + std::string(b.name) + ": " + b.summary;
    return text;
}

// Words wrapped to the help's right column; a line given already stays one,
// and an indented one (an item of a list) hangs its continuation below its text.
std::string wrapped(const std::string &text, size_t width = helpWidth - helpColumn) {
    std::string out, line;
    size_t start = 0;
    // start may equal the size, which gives an empty last paragraph after a final newline. Once
    // the last paragraph is done, start is size + 1 and the loop ends.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string paragraph = text.substr(start, end - start);
        // With no character but blanks, find_first_not_of gives npos and the whole paragraph
        // counts as indent. The word loop then has nothing to do, and a blank line stays blank in
        // the output.
        std::string indent = paragraph.substr(0, paragraph.find_first_not_of(' '));
        line.clear();
        size_t at = indent.size();
        while (at < paragraph.size()) {
            size_t space = paragraph.find(' ', at);
            if (space == std::string::npos) space = paragraph.size();
            std::string word = paragraph.substr(at, space - at);
            // The 1 is the blank between the words: at width 58, a line of 50 characters takes a
            // word of 7 but sends one of 8 to the next line. A word longer than the width is never
            // split; it stands on a line of its own and overruns.
            if (!line.empty() && line.size() + 1 + word.size() > width) {
                out += line + "\n";
                line = indent + (indent.empty() ? "" : "  ") + word;
            } else {
                line += (line.empty() ? indent : " ") + word;
            }
            at = space + 1;
        }
        out += line;
        // A newline is written where the text had one, so the result ends without one unless the
        // text did.
        if (end < text.size()) out += "\n";
        start = end + 1;
    }
    return out;
}

// Replaces parts of CLI11's formatter. make_help lays out the page and calls the inherited
// make_groups, which calls make_group for each group; the inherited make_option then sets the two
// columns from make_option_opts and make_option_desc.
class Help : public CLI::Formatter {
  public:
    std::string make_help(const CLI::App *app, std::string,
                          CLI::AppFormatMode mode) const override {
        // Description and footer span the full 80 columns, unlike the options' texts, so they pass
        // their own width to wrapped().
        return "usage: glowsim [options] SCRIPT [ARGS...]\n"
               "       glowsim [options] --replay RECORD\n\n" +
               wrapped(app->get_description(), helpWidth) + "\n\n" + make_groups(app, mode) + "\n" +
               wrapped(app->get_footer(), helpWidth) + "\n";
    }
    std::string make_group(std::string group, bool,
                           std::vector<const CLI::Option *> opts) const override {
        std::string out = group + ":\n";
        for (const CLI::Option *opt : opts) out += make_option(opt, false);
        return out;
    }
    std::string make_option_opts(const CLI::Option *opt) const override {
        // Gives just the value's name, as in "--leds N". CLI11's own version would add defaults
        // and the needs and excludes links, and the tie to --replay would then show on a great
        // many options. A flag has no type name and gets nothing.
        return opt->get_type_name().empty() ? "" : " " + opt->get_type_name();
    }
    std::string make_option_desc(const CLI::Option *opt) const override {
        return wrapped(opt->get_description());
    }
};

const char description[] =
    "Runs a glowrail program on a simulated board and shows its LED strip in the "
    "terminal, or as a line of text per frame when the output is no terminal; or "
    "shows a record of such a run again.";

// Lines are broken by wrapped(), so the lengths of the pieces here don't matter; the paired
// newlines are what keeps the paragraphs apart.
const char footer[] =
    "The exit status is the program's own: its exit status, or 128 + N when signal N "
    "killed it; a replay exits as the run it shows did, or 1 when its record tells "
    "no end.\n\n"
    "On a Pi the same program runs as `VENV/bin/python3 SCRIPT` or `python2.7 SCRIPT` "
    "for a user in the spi group (an SPI strip) or the gpio group (a strip on two GPIO "
    "pins, through /dev/gpiomem); Raspberry Pi OS puts its first user in both. Else it "
    "runs with sudo.\n\n"
    "The program imports its interpreter's own glowrail where it has one (installed "
    "in its venv, say), else the one built beside glowsim; GLOWRAIL_PYTHONPATH, when "
    "set, goes before both.";

// The buses, as lines of the help: "spi0: data GPIO 10, clock GPIO 11; CE0,
// CE1 on GPIO 8, 7", from the controllers' rows.
std::string busLines() {
    std::string text;
    for (const SpiController &c : spiControllers()) {
        std::string lines, pins;
        // The index is the CE number and also the place of its pin, so the two lists must grow
        // together: "CE0, CE1" reads against "8, 7" position by position.
        for (size_t i = 0; i < c.chipSelectPins.count; ++i) {
            lines += (i ? ", CE" : "CE") + std::to_string(i);
            pins += (i ? ", " : "") + std::to_string(c.chipSelectPins.items[i]);
        }
        // Four blanks put a bus below the two-blank "spi<bus>" item it belongs to in the help of
        // --strip.
        text += "\n    spi" + std::to_string(c.bus) + ": data GPIO " + std::to_string(c.mosiPin) +
                ", clock GPIO " + std::to_string(c.sclkPin) + "; " + lines + " on GPIO " + pins;
    }
    return text;
}

void declareStrips(CLI::App &app, Options &o, std::vector<CLI::Option *> &programOnly,
                   const std::string &board) {
    // A repeated --strip adds a strip, so this option sets TakeAll over the TakeLast that
    // parseOptions makes the default; without it the last spec alone would count.
    programOnly.push_back(
        app.add_option_function<std::vector<std::string>>(
               "--strip",
               [&o](const std::vector<std::string> &specs) {
                   // Runs after the check below has accepted the texts, so they are parsed a
                   // second time here, now to keep the result. The strips land in o.strips in the
                   // order given.
                   for (const std::string &text : specs) {
                       StripSpec spec;
                       std::string why;
                       if (parseStripSpec(text, &spec, &why)) o.strips.push_back(spec);
                   }
               },
               "a strip on the board, once for each: PLACE[:leds=N][:order=RGB], where PLACE "
               "is\n  spi<bus>: on the bus's data and clock lines, taking every frame on it;" +
                   busLines() +
                   "\n  spi<bus>-ce<n>: behind a buffer the bus's CE line n gates, taking only "
                   "what is sent while that line is asserted (chip_select=True);\n  "
                   "gpio<data>,<clock>: on two GPIO pins;\n  gpio: on the first two pins the "
                   "program makes outputs.\nDefault: one on each SPI bus with devices, and "
                   "one on GPIO pins (--pins)")
            ->type_name("SPEC")
            // One spec a time, so that the program's name after it stays the program's.
            ->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->check(rule([](std::string &v) -> std::string {
                // The parsed spec is thrown away; this pass is for the parser's own reason, which
                // becomes the refusal.
                StripSpec spec;
                std::string why;
                return parseStripSpec(v, &spec, &why) ? "" : why;
            }))
            ->group(board));
    // The text is checked here but kept as typed. When the option isn't given o.spi stays empty,
    // and simulatorSettings in main.cpp then works out a list from the strips.
    programOnly.push_back(
        app.add_option("--spi", o.spi,
                       "the overlays that give the SPI buses their devices, a comma list of " +
                           spiOverlayNames() + ", or off (default " + defaultSpiOverlays +
                           ", as dtparam=spi=on, and the overlay with every CE line of each "
                           "other bus a --strip hangs on)")
            ->type_name("OVERLAYS")
            ->check(rule([](std::string &v) -> std::string {
                std::vector<SpiDeviceId> devices;
                std::string why;
                return parseSpiOverlays(v.c_str(), &devices, &why) ? "" : why;
            }))
            ->group(board));
}

// Options hold references into o, so o must outlive the app. An option that shapes a live run and
// means nothing to a record has to be pushed onto programOnly; one left out of it is accepted
// beside --replay.
void declare(CLI::App &app, Options &o, std::vector<CLI::Option *> &programOnly) {
    const std::string board = "The board";
    // The range starts at 1, so the -1 that stands for "not given" in Options can't be typed.
    app.add_option("--leds", o.leds,
                   "each strip has N LEDs, 1 to " + std::to_string(maxLeds) +
                       ", unless its --strip says (default: as many as the program sends)")
        ->type_name("N")
        ->check(countFrom(1, maxLeds, "a count of LEDs from 1 to " + std::to_string(maxLeds)))
        ->group(board);
    app.add_option("--order", o.order,
                   "each strip's colour order on the wire, unless its --strip says: r, g and b "
                   "in some order (default " +
                       std::string(LedChain::defaultOrder) +
                       ", which glowrail's default order sends)")
        ->type_name("RGB")
        ->check(rule([](std::string &v) -> std::string {
            return LedChain::validOrder(v.c_str()) ? "" : v + ": expected r, g and b in some order";
        }))
        ->group(board);
    // The default in the help is read from o.board before parsing, so it follows the initial value
    // in Options; --python does the same.
    programOnly.push_back(app.add_option("--board", o.board,
                                         "the board and its current firmware and kernel (default " +
                                             o.board + "):" + boardLines())
                              ->type_name("BOARD")
                              ->check(memberOf(boardList()))
                              ->group(board));
    programOnly.push_back(
        app.add_option("--pins", o.pins,
                       "the GPIO pins, two different ones from 0 to " +
                           std::to_string(stripPinCount - 1) +
                           ", the bit-banged strip hangs on where no --strip is given "
                           "(default: the first two pins the program makes outputs)")
            ->type_name("DATA,CLOCK")
            ->check(rule([](std::string &v) -> std::string {
                // The two numbers serve the check alone; o.pins keeps the text, which
                // simulatorSettings passes on and refusal quotes.
                int data, clock;
                return parseStripPins(v.c_str(), &data, &clock)
                           ? ""
                           : v + ": expected DATA,CLOCK, two different GPIO numbers from 0 to " +
                                 std::to_string(stripPinCount - 1);
            }))
            ->group(board));
    declareStrips(app, o, programOnly, board);
    programOnly.push_back(
        app.add_option("--spi-bufsiz", o.spiBufsiz,
                       "the SPI devices' buffer size in bytes (spidev's bufsiz, one for all), "
                       "1 to " +
                           std::to_string(maxSpiBufsiz) + " (default 4096)")
            ->type_name("N")
            ->check(countFrom(1, maxSpiBufsiz,
                              "a size in bytes from 1 to " + std::to_string(maxSpiBufsiz)))
            ->group(board));
    programOnly.push_back(
        app.add_option("--spi-align", o.spiAlign,
                       "the kernel's alignment of each SPI transfer within that buffer, a "
                       "power of two from 1 to " +
                           std::to_string(maxSpiAlign) +
                           " (default the board's: " + alignmentsOfBoards() + ")")
            ->type_name("N")
            ->check(rule([](std::string &v) -> std::string {
                long long n = 0;
                // The order matters: n is looked at only once the cast has worked, and
                // validSpiAlign is asked about positive numbers only.
                return CLI::detail::lexical_cast(v, n) && n > 0 && validSpiAlign(n)
                           ? ""
                           : v + ": expected a power of two from 1 to " +
                                 std::to_string(maxSpiAlign);
            }))
            ->group(board));
    programOnly.push_back(
        app.add_flag("--no-root", o.noRoot,
                     "the devices refuse to open, as for a user without root rights in no group")
            ->group(board));
    const std::string groupsHelp =
        "the program runs as a user without root rights in these groups, of " + userGroupNames() +
        " (e.g. gpio, or gpio,spi; empty for none): the gpio group opens /dev/gpiomem and "
        "/dev/gpiomem0, the spi group /dev/spidev*, and /dev/mem is root's alone";
    programOnly.push_back(app.add_option("--groups", groupsHelp)
                              ->type_name("LIST")
                              ->check(rule([](std::string &v) -> std::string {
                                  unsigned groups = 0;
                                  return parseUserGroups(v.c_str(), &groups)
                                             ? ""
                                             : v + ": expected groups of " + userGroupNames() +
                                                   ", joined by commas";
                              }))
                              ->each([&o](const std::string &v) {
                                  // An empty list is a real choice, a user in no group, so the
                                  // text alone can't tell it from an option not given. The flag
                                  // does, and simulatorSettings tests it instead of the text.
                                  o.groupsGiven = true;
                                  o.groups = v;
                              })
                              ->group(board));

    const std::string run = "The run";
    // The upper bound is LONG_MAX because the count is stored in a long.
    app.add_option("--frames", o.frames, "stop the program after N frames")
        ->type_name("N")
        ->check(countFrom(1, LONG_MAX, "a count of frames, 1 or more"))
        ->group(run);
    programOnly.push_back(
        app.add_option("--seconds", o.seconds,
                       "stop the program S seconds after its first frame (stopping is Ctrl-C "
                       "first, so the program can clear the strip; SIGTERM 3 s later, "
                       "SIGKILL 3 s after that)")
            ->type_name("S")
            ->check(rule([](std::string &v) -> std::string {
                double s = 0;
                // The isfinite test turns away "inf" and "nan", which can be read as a double.
                // Zero passes; negative values don't, which leaves -1 free to mean "not given".
                return CLI::detail::lexical_cast(v, s) && std::isfinite(s) && s >= 0
                           ? ""
                           : v + ": expected a number of seconds";
            }))
            ->group(run));
    // The option is kept in a variable because --png-scale and --png-rows need it: either of them
    // without --png is refused.
    CLI::Option *png =
        app.add_option("--png", o.png,
                       "write a picture: time runs down, the strip across (several side by "
                       "side)")
            ->type_name("FILE")
            ->check(rule(cannotWrite))
            ->group(run);
    app.add_option("--png-scale", o.pngSettings.scale,
                   "each LED a square of N pixels, 1 to 100 (default 10)")
        ->type_name("N")
        ->check(countFrom(1, 100, "a count of pixels per LED from 1 to 100"))
        ->needs(png)
        ->group(run);
    app.add_option("--png-rows",
                   "frames: a row per frame (the default); time: a row every 1/30 s, each "
                   "showing the frame on the strip then")
        ->type_name("MODE")
        ->check(memberOf({"frames", "time"}))
        ->needs(png)
        ->each([&o](const std::string &v) {
            // The check has let through two words only, so whatever isn't "time" is "frames".
            o.pngSettings.rows = v == "time" ? PngRows::time : PngRows::frames;
        })
        ->group(run);
    app.add_option("--vcd", o.vcd, "write the clock and data lines as a Value Change Dump")
        ->type_name("FILE")
        ->check(rule(cannotWrite))
        ->group(run);
    programOnly.push_back(
        app.add_option("--record", o.record, "write the run's record, which --replay shows again")
            ->type_name("FILE")
            ->check(rule(cannotWrite))
            ->group(run));
    app.add_option("--view",
                   "auto, truecolor, 256 or text (default auto: the live view on a "
                   "terminal, one line of text per frame otherwise)")
        ->type_name("MODE")
        ->check(memberOf({"auto", "truecolor", "truecolour", "256", "text"}))
        ->each([&o](const std::string &v) {
            // The last branch takes both spellings, truecolor and truecolour. It rests on the list
            // in the check above: a name added there without a branch here would silently choose
            // true colour.
            o.view.kind = v == "auto"   ? ViewKind::automatic
                          : v == "256"  ? ViewKind::palette256
                          : v == "text" ? ViewKind::text
                                        : ViewKind::trueColour;
        })
        ->group(run);
    app.add_option("--every", o.view.every, "text view: one line every Nth frame")
        ->type_name("N")
        ->check(countFrom(1, 1000000000, "a count of frames, 1 or more"))
        ->group(run);
    // The value is tested as a path, so a bare "python3" is looked for in the current directory
    // and not along PATH.
    programOnly.push_back(app.add_option("--python", o.python,
                                         "the interpreter (default " + o.python +
                                             "; /usr/bin/python2.7, or a venv's python3)")
                              ->type_name("PATH")
                              ->check(rule([](std::string &v) { return cannotUse(v, X_OK); }))
                              ->group(run));
    // Last: CLI11 checks in this order, and a refusal is to name the option a
    // replay cannot honour, not the replay.
    CLI::Option *replay =
        app.add_option("--replay", o.replay,
                       "show a record written with --record or GLOWSIM_RECORD (- for standard "
                       "input) instead of running a program; --leds, --order and --frames "
                       "apply to it")
            ->type_name("RECORD")
            ->check(rule([](std::string &v) { return v == "-" ? "" : cannotUse(v, R_OK); }))
            ->group(run);
    // CLI11 makes an exclusion hold both ways, so one call for each pair is enough. It must follow
    // the last push onto programOnly, or a later option would slip past it.
    for (CLI::Option *option : programOnly) option->excludes(replay);
    // Takes the place of the help flag CLI11 gives each app, to put it in this group with its own
    // wording.
    app.set_help_flag("-h,--help", "this help")->group(run);
}

// The checks of more than one option, and of what is not an option.
std::string refusal(const Options &o) {
    // The program is no CLI11 option, so excludes() can't keep it apart from --replay and it is
    // tested by hand.
    if (!o.script.empty() && !o.replay.empty())
        return "--replay shows a record; it runs no program";
    if (o.script.empty() && o.replay.empty()) return "no program to run";
    if (!o.replay.empty()) {
        if (o.pngSettings.rows == PngRows::time)
            return "--png-rows time: a record keeps no times, only frames";
        // A replay stops here, before the interpreter and script are tested: it runs neither, so a
        // record can be shown on a machine without that Python.
        return "";
    }
    std::string why;
    // Each spec has passed its own check by now; this one looks at the strips together.
    if (!checkStripList(o.strips, &why)) return "--strip: " + why;
    // The message builds the spec to use instead: with --pins 17,27 it ends in "--strip
    // gpio17,27".
    if (!o.strips.empty() && !o.pins.empty())
        return "--pins: the pins of the strip glowsim hangs by itself, which --strip replaces: "
               "give a strip on those pins as --strip gpio" +
               o.pins;
    // CLI11 checks values that were given, so the default interpreter has not been tested before
    // this point.
    why = cannotUse(o.python, X_OK);
    if (!why.empty()) return "--python " + why;
    // "-" has Python read its program from standard input, so there is no file to test.
    if (o.script != "-") return cannotUse(o.script, R_OK);
    return "";
}

}  // namespace

// The initial values in o serve as the defaults and appear in the help. On a refusal o may already
// hold part of the command line, so the caller should use it only after Parsed::run.
Parsed parseOptions(int argc, char **argv, Options &o, std::string &message) {
    CLI::App app{description, "glowsim"};
    app.formatter(std::make_shared<Help>());
    app.get_formatter()->column_width(helpColumn);
    app.footer(footer);
    // The program and its own arguments: everything from the first word that
    // is no option of glowsim's on.
    app.prefix_command();
    // CLI11 copies these defaults into an option when it is added, so this must come before
    // declare. With TakeLast, "--frames 5 --frames 9" means 9 and is no error.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    std::vector<CLI::Option *> programOnly;
    declare(app, o, programOnly);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        // CallForHelp is itself a kind of ParseError, so its handler has to stand first, or --help
        // would come out as a refusal.
        message = app.help();
        return Parsed::help;
    } catch (const CLI::ParseError &e) {
        message = e.what();
        return Parsed::refused;
    }
    std::vector<std::string> rest = app.remaining();
    // Just the first "--" is dropped: it ends glowsim's options, and one further on belongs to the
    // program.
    if (!rest.empty() && rest.front() == "--") rest.erase(rest.begin());
    if (!rest.empty()) {
        // With prefix_command CLI11 doesn't refuse an unknown option but leaves it among the
        // remaining words, so "--bogus a.py" is caught here. A lone "-" is a script on standard
        // input, hence the size test. The untouched list is asked for "--" because rest has lost
        // it: after "-- -odd.py" the script is "-odd.py".
        if (rest.front().size() > 1 && rest.front()[0] == '-' && app.remaining().front() != "--") {
            message = rest.front() + ": no such option";
            return Parsed::refused;
        }
        o.script = rest.front();
        // The program's words are kept as they stand, even those that look like glowsim's: "a.py
        // --leds 5" passes both on and leaves o.leds at -1.
        o.scriptArgs.assign(rest.begin() + 1, rest.end());
    }
    // Must wait until parsing has filled o.strips; it turns true from the second --strip on.
    o.view.nameStrips = o.strips.size() > 1;
    // Comes last because it reads the script as well as the options' values.
    message = refusal(o);
    return message.empty() ? Parsed::run : Parsed::refused;
}

}  // namespace glowsim
