// What the user watches while a program runs: a live strip in the terminal,
// or a line of text per frame when the output is no terminal. The program's
// own output passes through either way, above the live strip.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "program_end.h"
#include "record_reader.h"
#include "render.h"

namespace glowsim {

using Clock = std::chrono::steady_clock;

enum class ViewKind { automatic, trueColour, palette256, text };

class View {
  public:
    virtual ~View() = default;
    virtual void frame(const Frame &frame, Clock::time_point now) = 0;
    // Output of the program (fd 1 or 2) or of glowsim itself (fd 2).
    virtual void output(int fd, const std::string &text) = 0;
    // Redraws what is due; returns the milliseconds until the next redraw is
    // due, or -1 when nothing waits.
    virtual int tick(Clock::time_point now) = 0;
    virtual void finish(const ProgramEnd &end, Clock::time_point now) = 0;
    // The terminal changed size: the layout is due again.
    virtual void resized() {}
};

struct ViewSettings {
    ViewKind kind = ViewKind::automatic;
    unsigned every = 1;    // text view: one line every Nth frame of each strip
    bool measured = true;  // frames come in real time, so frames per second mean something
    // The text view's frame lines name their strip from the start, as they
    // do anyway from the first frame of a second strip on.
    bool nameStrips = false;
};

// Chooses the live view for a terminal on stdout (truecolour unless
// $COLORTERM says otherwise), else the text view.
std::unique_ptr<View> makeView(const ViewSettings &settings);

// Frame counting and rates of one strip, shared by both views.
class StatusTracker {
  public:
    void frame(const Frame &frame, Clock::time_point now);
    Status status(Clock::time_point now, bool measured) const;
    // Over the whole run, first frame to last; -1 before two frames.
    double averageFps() const;
    const Frame &last() const { return last_; }
    uint64_t frames() const { return frames_; }

  private:
    Frame last_;
    uint64_t frames_ = 0;
    Clock::time_point first_{}, lastAt_{};
    std::deque<Clock::time_point> recent_;
};

// A tracker for each strip that showed a frame, in the order they first did.
class StripTrackers {
  public:
    StatusTracker &of(const Frame &frame);
    size_t size() const { return strips_.size(); }
    std::vector<std::pair<std::string, StatusTracker>>::iterator begin() { return strips_.begin(); }
    std::vector<std::pair<std::string, StatusTracker>>::iterator end() { return strips_.end(); }

  private:
    std::vector<std::pair<std::string, StatusTracker>> strips_;
};

}  // namespace glowsim
