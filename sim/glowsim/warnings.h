// Things the emulated strip saw that a real strip would show wrongly, and
// what the simulated board saw that leaves a real strip dark. Each kind is
// told once, when it first happens, and counted; the counts close the run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "record_reader.h"

namespace glowsim {

class StripWarnings {
  public:
    using Sink = std::function<void(const std::string &text)>;
    explicit StripWarnings(Sink sink) : sink_(std::move(sink)) {}

    void check(const Frame &frame);
    void unreadableRecord(uint64_t lines, const std::string &first);
    // The kernel's log line for a transfer it skipped, and the record's
    // errors (a mapping of RAM as the GPIO block).
    void kernelLog(const std::string &text);
    void boardError(const std::string &kind, const std::string &text);
    // An SPI request that reached the wire: one that reached no strip is a
    // program on another bus, or CE line, than its strip's.
    void spiRequest(const SpiRequest &request);
    // A device the board's overlays do not make, as on a Pi without them.
    void missingSpiDevice(const std::string &path);

    // The closing counts, one line per kind that happened; empty if none.
    std::string summary() const;

  private:
    struct Kind {
        uint64_t count = 0;
        const char *what;
        const char *noun = "frame";  // what is counted, "s" added for more than one
    };
    void report(Kind &kind, const std::string &firstText);

    Sink sink_;
    Kind malformed_{0, "with a malformed LED frame"};
    Kind unlatched_{0, "with LEDs left unlatched by a short end frame"};
    Kind overlong_{0, "with more LEDs than the strip has"};
    Kind bufferless_{0, "without a buffer, which the kernel skipped", "SPI transfer"};
    Kind strayMapping_{0, "of /dev/mem that reached no GPIO block", "mapping"};
    Kind unreached_{0, "that reached no strip", "SPI request"};
    Kind missingDevice_{0, "of an SPI device the board does not have", "open"};
};

}  // namespace glowsim
