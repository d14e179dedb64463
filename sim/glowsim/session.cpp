/*
 * Passes each recorded event to the parts that need it: the view, the warnings, the wiring check,
 * the picture and the VCD trace. frame is the centre: in a replay it first refits the frame to the
 * strip asked for, then feeds the others and counts it. That count, with the frames wiring_
 * reports as missed, decides when the frame limit is reached. openFiles comes before the events
 * and finish after them, since the picture is written and the trace closed only there.
 */
#include "session.h"

#include <algorithm>
#include <cstdio>

#include "led_chain.h"

namespace glowsim {

namespace {

uint8_t &channel(Led &led, char colour) {
    // Any letter but r and g selects blue.
    return colour == 'r' ? led.r : colour == 'g' ? led.g : led.b;
}

// A recorded frame as the strip of --leds and --order would have shown it.
// The recorded strip read the wire's colour bytes in its order; this one
// reads the same bytes in its own. A shorter strip shows the first LEDs, a
// longer one leaves the rest dark, as the record's strip never lit them.
Frame onOtherStrip(Frame frame, long leds, const std::string &order) {
    // A frame without an order of its own is taken to be in the default one.
    const std::string recorded = frame.order.empty() ? LedChain::defaultOrder : frame.order;
    if (!order.empty() && order != recorded)
        for (Led &led : frame.leds) {
            // The copy keeps the recorded values while led is overwritten. From "bgr" to "rgb", an
            // LED of r 10, g 20, b 30 was the bytes 30, 20, 10 and becomes r 30, g 20, b 10;
            // without the copy, b would read the new r.
            Led wire = led;
            for (size_t i = 0; i < 3; ++i) channel(led, order[i]) = channel(wire, recorded[i]);
        }
    // A negative count keeps the recorded length. Otherwise indices past the new end leave both
    // lists, so with 3 LEDs only 0 to 2 remain.
    if (leds >= 0) {
        size_t n = size_t(leds);
        frame.stripLeds = n;
        frame.leds.resize(n);
        for (std::vector<uint32_t> *list : {&frame.latched, &frame.malformed})
            list->erase(
                std::remove_if(list->begin(), list->end(), [n](uint32_t i) { return i >= n; }),
                list->end());
    }
    return frame;
}

// Dark LEDs between two strips in the picture.
constexpr size_t pictureGap = 2;

}  // namespace

// options and view are held by reference and must outlive the session. The warnings' callback
// captures this, so it belongs to this very object.
Session::Session(const Options &options, View &view)
    : options_(options),
      replay_(!options.replay.empty()),
      view_(view),
      warnings_([this](const std::string &text) { view_.output(2, text); }),
      png_(options.pngSettings),
      wiring_(!options.strips.empty()) {}

bool Session::openFiles() {
    std::string error;
    if (!options_.vcd.empty() && !vcd_.open(options_.vcd, error)) {
        std::fprintf(stderr, "glowsim: can't write %s: %s\n", options_.vcd.c_str(), error.c_str());
        return false;
    }
    return true;
}

void Session::frame(const Frame &recorded) {
    // Checked before counting, so a limit of 3 lets three frames through and drops the fourth. A
    // live run is not cut here; its frames are still shown.
    if (replay_ && frameLimitReached()) return;
    // A live run's strip already is the one the options describe.
    const Frame frame = replay_ ? onOtherStrip(recorded, options_.leds, options_.order) : recorded;
    warnings_.check(frame);
    Clock::time_point now = Clock::now();
    programFrame(now);
    if (frame.transport == "gpio") wiring_.frame();
    if (!options_.png.empty()) png_.addFrame(pictureRow(frame), now);
    if (frame.transport == "gpio") vcd_.gap();
    view_.frame(frame, now);
    ++frames_;
}

void Session::spiBytes(const uint8_t *bytes, size_t count, uint64_t speedHz) {
    vcd_.clockBytes(bytes, count, speedHz);
}

void Session::pulse(bool bit) { vcd_.pulse(bit); }

void Session::pins(const PinActivity &activity) {
    std::string hint = wiring_.pins(activity);
    if (!hint.empty()) view_.output(2, hint);
    // Missed frames never reach frame, so the time of the program's first frame is taken here as
    // well.
    if (wiring_.missedFrames()) programFrame(Clock::now());
}

// Strips keep the order in which they first appeared, each with its latest LEDs, so a frame on one
// leaves the others as they were. Strips of 3 and 4 LEDs make a row of 3 + 2 + 4 = 9. The
// reference returned is good only until the next call, which may change what it refers to.
const std::vector<Led> &Session::pictureRow(const Frame &frame) {
    auto strip = std::find_if(
        shown_.begin(), shown_.end(),
        [&](const std::pair<std::string, std::vector<Led>> &s) { return s.first == frame.strip; });
    if (strip == shown_.end()) {
        shown_.emplace_back(frame.strip, frame.leds);
    } else {
        strip->second = frame.leds;
    }
    if (shown_.size() == 1) return shown_.front().second;
    Led gap;
    gap.r = gap.g = gap.b = 0;
    row_.clear();
    for (const auto &s : shown_) {
        if (!row_.empty()) row_.insert(row_.end(), pictureGap, gap);
        row_.insert(row_.end(), s.second.begin(), s.second.end());
    }
    return row_;
}

void Session::missingSpiDevice(const std::string &path) { warnings_.missingSpiDevice(path); }

void Session::spiRequest(const SpiRequest &request) {
    vcd_.gap();
    warnings_.spiRequest(request);
}
void Session::exited(int status) { lastExit_ = ProgramEnd::exited(status); }
void Session::waited(const ProgramEnd &end) { waited_ = end; }
void Session::kernelLog(const std::string &text) { warnings_.kernelLog(text); }
void Session::boardError(const std::string &kind, const std::string &text) {
    warnings_.boardError(kind, text);
}

bool Session::frameLimitReached() const {
    // A negative limit means none, and testing that first keeps it from turning into a huge
    // unsigned number.
    return options_.frames >= 0 && frames_ + wiring_.missedFrames() >= uint64_t(options_.frames);
}

ProgramEnd Session::recordedEnd() const {
    return waited_.kind != ProgramEnd::Kind::unknown ? waited_ : lastExit_;
}

void Session::programFrame(Clock::time_point now) {
    // Only the first call sets the time; later frames leave it alone.
    if (sawFrame_) return;
    sawFrame_ = true;
    firstFrameAt_ = now;
}

bool Session::finish(const ProgramEnd &end, const RecordDecoder &decoder) {
    // Goes before view_.finish because warnings are shown through the view.
    warnings_.unreadableRecord(decoder.unreadableLines(), decoder.firstUnreadable());
    view_.finish(end, Clock::now());
    bool ok = true;
    std::string error;
    if (!options_.png.empty() && !png_.write(options_.png, error)) {
        std::fprintf(stderr, "glowsim: no picture written to %s: %s\n", options_.png.c_str(),
                     error.c_str());
        ok = false;
    }
    // Reached even when the picture failed, so one bad file doesn't keep the other from being
    // completed.
    if (vcd_.isOpen() && !vcd_.close(error)) {
        std::fprintf(stderr, "glowsim: can't write %s: %s\n", options_.vcd.c_str(), error.c_str());
        ok = false;
    }
    std::string counts = warnings_.summary() + wiring_.summary();
    if (!counts.empty()) std::fputs(counts.c_str(), stderr);
    return ok;
}

}  // namespace glowsim
