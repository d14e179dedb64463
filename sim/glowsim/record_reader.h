// Reads the simulator's record (JSON lines) and turns it into what the runner
// cares about: strip frames, the bits that went out on the clock and data
// lines, and the program's exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "program_end.h"

namespace glowsim {

struct Led {
    uint8_t r = 0, g = 0, b = 0;
    uint8_t brightness = 31;  // the LED's 5-bit global brightness
};

struct Frame {
    uint64_t number = 0;  // counted by each strip for itself
    // Where the strip hangs, as --strip names the place ("spi0", "spi0-ce1",
    // "gpio23,24"); empty in a record made before strips had places.
    std::string strip;
    std::string transport;  // "spi" or "gpio"
    std::string order;      // the strip's colour order, when the record gives it
    // The strip's length when it has one; 0 for a strip that grows, or when
    // the record does not say.
    size_t stripLeds = 0;
    uint64_t bits = 0;
    uint64_t wireNs = 0;
    uint64_t speedHz = 0;
    // LED frames the program sent in this frame; -1 when the record does not say.
    int64_t sentLeds = -1;
    std::vector<Led> leds;
    std::vector<uint32_t> latched;
    std::vector<uint32_t> malformed;
    bool cutShort = false;

    // Counted from the record's requests since the strip's frame before: the
    // SPI messages and writes that reached it with the frame (one message on
    // the usual road).
    uint32_t messages = 0;
    uint32_t writes = 0;
};

// The GPIO pins between two pauses of the program (a sleep, select or poll,
// or its exit), whether or not a strip hangs on them.
struct PinActivity {
    static constexpr int pins = 32;
    uint32_t outputs = 0;        // pins set as outputs, one bit each
    uint64_t rising[pins] = {};  // rising edges on each
    // The GPIO strips' (data, clock) pins; -1 for a pin not chosen yet.
    std::vector<std::pair<int, int>> strips;
};

// An SPI message or write that reached the wire, as the record gives it.
struct SpiRequest {
    std::string device;        // "/dev/spidev1.0"
    int bus = -1;              // -1 in a record made before buses
    int chipSelect = -1;       // the CE line asserted during it; -1 for none
    bool stripsKnown = false;  // whether the record says which strips it reached
    std::vector<std::string> strips;
};

class RecordHandler {
  public:
    virtual ~RecordHandler() = default;
    virtual void frame(const Frame &frame) = 0;
    // Bytes one SPI transfer or write clocked out, most significant bit first.
    virtual void spiBytes(const uint8_t *bytes, size_t count, uint64_t speedHz) = 0;
    // One rising edge on a bit-banged strip's clock, with the data line's level.
    virtual void pulse(bool bit) = 0;
    // Before the bytes of each SPI message or write that reached the wire.
    virtual void spiRequest(const SpiRequest & /*request*/) {}
    // A process's exit, as the simulator saw it.
    virtual void exited(int /*status*/) {}
    // The program's end, as glowsim saw it when it ran the program.
    virtual void waited(const ProgramEnd & /*end*/) {}
    // A line of the simulated kernel's log (a transfer it skipped, say).
    virtual void kernelLog(const std::string & /*text*/) {}
    // Something the program did that a real board would not show on the
    // strip: a mapping of RAM as its GPIO block, say. kind is the record's.
    virtual void boardError(const std::string & /*kind*/, const std::string & /*text*/) {}
    virtual void pins(const PinActivity & /*activity*/) {}
    // An open of an SPI device the board does not have (ENOENT).
    virtual void missingSpiDevice(const std::string & /*path*/) {}
};

// Everything it hands on is what the record says: the rate of each transfer
// and write, the LEDs of each frame. It works nothing out again.
class RecordDecoder {
  public:
    explicit RecordDecoder(RecordHandler &handler) : handler_(handler) {}

    // Takes record text in any chunks; whole lines are decoded as they come.
    void feed(const char *data, size_t count);
    // Decodes a last line that had no newline.
    void finish();
    // One whole line, without its newline.
    void decodeLine(const std::string &line);

    uint64_t unreadableLines() const { return unreadable_; }
    const std::string &firstUnreadable() const { return firstUnreadable_; }

  private:
    struct Requests {
        uint32_t messages = 0, writes = 0;
    };
    void countRequest(const SpiRequest &request, bool message);

    RecordHandler &handler_;
    // Since each strip's last frame; those of a record that does not say
    // which strips a request reached under "", for the next frame of any.
    std::map<std::string, Requests> requests_;
    std::string pending_;
    uint64_t unreadable_ = 0;
    std::string firstUnreadable_;
};

}  // namespace glowsim
