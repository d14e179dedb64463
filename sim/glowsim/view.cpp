#include "view.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace glowsim {

namespace {

using std::chrono::duration;
using std::chrono::milliseconds;

// A terminal shows no more than this anyway, and a program showing frames
// faster would make glowsim's output, not the program, the bottleneck.
constexpr milliseconds redrawInterval{33};
// Frames per second decay when a program stops showing frames; the status
// line is refreshed this often even without a new frame.
constexpr milliseconds statusInterval{500};
constexpr duration<double> rateWindow{1.0};

void writeAll(int fd, const std::string &text) {
    const char *p = text.data();
    size_t left = text.size();
    while (left) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // a closed pipe or a full disk: the run goes on without this output
        }
        p += n;
        left -= size_t(n);
    }
}

struct TerminalSize {
    unsigned columns = 80, rows = 24;
};

unsigned envNumber(const char *name, unsigned fallback) {
    const char *v = std::getenv(name);
    if (!v || !*v) return fallback;
    long n = std::strtol(v, nullptr, 10);
    return n > 0 ? unsigned(n) : fallback;
}

TerminalSize terminalSize() {
    TerminalSize size;
    struct winsize ws;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        size.columns = ws.ws_col;
        size.rows = ws.ws_row;
    } else {
        size.columns = envNumber("COLUMNS", size.columns);
        size.rows = envNumber("LINES", size.rows);
    }
    return size;
}

bool terminalHasTrueColour() {
    const char *c = std::getenv("COLORTERM");
    return c && (std::strstr(c, "truecolor") || std::strstr(c, "24bit"));
}

// Splits off the complete lines of a stream; the rest waits for its newline,
// so that the live strip never lands in the middle of a line.
std::string takeCompleteLines(std::string &pending, const std::string &text) {
    pending += text;
    size_t end = pending.rfind('\n');
    if (end == std::string::npos) return "";
    std::string lines = pending.substr(0, end + 1);
    pending.erase(0, end + 1);
    return lines;
}

class LiveView : public View {
  public:
    LiveView(ColourMode mode, bool measured)
        : mode_(mode), measured_(measured), stderrOnScreen_(isatty(STDERR_FILENO)) {}

    void frame(const Frame &frame, Clock::time_point now) override {
        const size_t before = strips_.size();
        strips_.of(frame).frame(frame, now);
        ++frames_;
        dirty_ = true;
        if (lineWidths_.empty() || strips_.size() != before || now - lastDraw_ >= redrawInterval)
            draw(now);
    }

    void output(int fd, const std::string &text) override {
        std::string lines = takeCompleteLines(pending_[fd == 1 ? 1 : 2], text);
        if (!lines.empty()) passAbove(fd, lines);
    }

    int tick(Clock::time_point now) override {
        if (frames_ == 0) return -1;
        auto due = lastDraw_ + (dirty_ ? milliseconds(redrawInterval) : statusInterval);
        if (!measured_ && !dirty_) return -1;
        if (now >= due) {
            draw(now);
            due = lastDraw_ + statusInterval;
        }
        return int(std::chrono::duration_cast<milliseconds>(due - now).count()) + 1;
    }

    void resized() override {
        dirty_ = true;
        resized_ = true;
    }

    void finish(const ProgramEnd &end, Clock::time_point now) override {
        for (int fd : {1, 2})
            if (!pending_[fd].empty()) passAbove(fd, pending_[fd] + "\n");
        ended_ = true;
        end_ = end;
        if (frames_) draw(now);
        if (cursorHidden_) writeAll(STDOUT_FILENO, "\x1b[?25h");
    }

  private:
    // Screen lines the drawn region takes now. After a resize the terminal
    // may have rewrapped it, as most do when they get narrower.
    unsigned regionHeight() const {
        if (!resized_) return unsigned(lineWidths_.size());
        unsigned columns = std::max(1u, terminalSize().columns);
        unsigned lines = 0;
        for (unsigned w : lineWidths_) lines += std::max(1u, (w + columns - 1) / columns);
        return lines;
    }

    std::string cursorToRegion() const {
        unsigned height = regionHeight();
        return height ? "\r\x1b[" + std::to_string(height) + "A" : "";
    }

    std::string eraseRegion() const {
        return lineWidths_.empty() ? "" : cursorToRegion() + "\x1b[J";
    }

    // Each strip that showed a frame: its LEDs, then its status line; the
    // program's end on the last one.
    std::string region(Clock::time_point now) {
        TerminalSize size = terminalSize();
        const unsigned strips = unsigned(strips_.size());
        unsigned spare = size.rows > strips + 1 ? size.rows - strips - 1 : strips;
        unsigned maxRows = std::max(1u, spare / strips);
        // Keeps the last column free: a line that fills it leaves some
        // terminals waiting to wrap, which would throw the count off.
        unsigned usable = size.columns > 1 ? size.columns - 1 : 1;
        std::string out;
        if (!cursorHidden_) {
            out += "\x1b[?25l";
            cursorHidden_ = true;
        }
        lineWidths_.clear();
        unsigned shown = 0;
        for (auto &strip : strips_) {
            const Frame &last = strip.second.last();
            Layout layout = layoutStrip(last.leds.size(), size.columns, maxRows);
            Status status = strip.second.status(now, measured_);
            status.hidden = layout.hidden;
            status.ended = ended_ && ++shown == strips;
            status.end = end_;
            out += renderLedRows(last.leds, layout, mode_);
            std::string statusLine = renderStatus(status, false, usable);
            lineWidths_.insert(lineWidths_.end(), layout.rows, layout.perRow * layout.cellWidth);
            lineWidths_.push_back(visibleWidth(statusLine));
            out += statusLine;
        }
        resized_ = false;
        return out;
    }

    // The whole region goes out in one write, over the old one and not after
    // a clear, so the terminal never shows it half drawn.
    void draw(Clock::time_point now) {
        unsigned before = regionHeight();
        std::string out = cursorToRegion();
        out += region(now);
        if (lineWidths_.size() != before) out += "\x1b[J";
        writeAll(STDOUT_FILENO, out);
        lastDraw_ = now;
        dirty_ = false;
    }

    void passAbove(int fd, const std::string &lines) {
        if (frames_ == 0) {
            writeAll(fd, lines);
            return;
        }
        Clock::time_point now = Clock::now();
        if (fd == 1) {
            std::string erase = eraseRegion();
            writeAll(STDOUT_FILENO, erase + lines + region(now));
        } else if (stderrOnScreen_) {
            writeAll(STDOUT_FILENO, eraseRegion());
            lineWidths_.clear();
            writeAll(STDERR_FILENO, lines);
            writeAll(STDOUT_FILENO, region(now));
        } else {
            writeAll(STDERR_FILENO, lines);
            return;
        }
        lastDraw_ = now;
        dirty_ = false;
    }

    ColourMode mode_;
    bool measured_;
    bool stderrOnScreen_;
    StripTrackers strips_;
    uint64_t frames_ = 0;               // of every strip
    std::vector<unsigned> lineWidths_;  // of the region on the screen, line by line
    bool dirty_ = false;
    bool cursorHidden_ = false;
    bool resized_ = false;
    bool ended_ = false;
    ProgramEnd end_;
    Clock::time_point lastDraw_{};
    std::string pending_[3];
};

class TextView : public View {
  public:
    TextView(unsigned every, bool measured, bool nameStrips)
        : every_(every ? every : 1), measured_(measured), nameStrips_(nameStrips) {}

    void frame(const Frame &frame, Clock::time_point now) override {
        StatusTracker &tracker = strips_.of(frame);
        tracker.frame(frame, now);
        if (strips_.size() > 1) nameStrips_ = true;
        if ((tracker.frames() - 1) % every_ == 0)
            writeAll(STDOUT_FILENO, summaryLine(frame, nameStrips_));
    }

    // Whole lines only: the program's output shares stdout with the frame
    // lines, and a line of its own must never be cut by one of them.
    void output(int fd, const std::string &text) override {
        std::string lines = takeCompleteLines(pending_[fd == 1 ? 1 : 2], text);
        if (!lines.empty()) writeAll(fd == 1 ? STDOUT_FILENO : STDERR_FILENO, lines);
    }

    int tick(Clock::time_point) override { return -1; }

    // A closing line for each strip, the program's end on every one.
    void finish(const ProgramEnd &end, Clock::time_point now) override {
        for (int fd : {1, 2})
            if (!pending_[fd].empty()) writeAll(fd, pending_[fd] + "\n");
        if (strips_.size() == 0)
            writeAll(STDOUT_FILENO, "glowsim: no frame reached the strip, " + end.text() + "\n");
        for (auto &strip : strips_) {
            Status status = strip.second.status(now, false);
            // The closing line gives the rate over the whole run, not the last second.
            if (measured_) status.fps = strip.second.averageFps();
            status.ended = true;
            status.end = end;
            writeAll(STDOUT_FILENO, "glowsim: " + renderStatus(status, true));
        }
    }

  private:
    unsigned every_;
    bool measured_;
    bool nameStrips_;
    StripTrackers strips_;
    std::string pending_[3];
};

}  // namespace

void StatusTracker::frame(const Frame &frame, Clock::time_point now) {
    if (frames_++ == 0) first_ = now;
    lastAt_ = now;
    last_ = frame;
    recent_.push_back(now);
    while (!recent_.empty() && now - recent_.front() > rateWindow) recent_.pop_front();
}

StatusTracker &StripTrackers::of(const Frame &frame) {
    for (auto &strip : strips_)
        if (strip.first == frame.strip) return strip.second;
    strips_.emplace_back(frame.strip, StatusTracker());
    return strips_.back().second;
}

Status StatusTracker::status(Clock::time_point now, bool measured) const {
    Status s;
    s.frames = frames_;
    s.strip = last_.strip;
    s.transport = last_.transport;
    s.speedHz = last_.speedHz;
    s.wireNs = last_.wireNs;
    s.messages = last_.messages;
    s.writes = last_.writes;
    s.leds = last_.leds.size();
    if (measured && frames_) {
        double sinceFirst = duration<double>(now - first_).count();
        double span = std::min(rateWindow.count(), sinceFirst);
        size_t inWindow = 0;
        for (auto t : recent_)
            if (now - t <= rateWindow) ++inWindow;
        if (span >= 0.2) s.fps = inWindow / span;
    }
    return s;
}

double StatusTracker::averageFps() const {
    double span = duration<double>(lastAt_ - first_).count();
    return frames_ > 1 && span > 0 ? (frames_ - 1) / span : -1;
}

std::unique_ptr<View> makeView(const ViewSettings &settings) {
    ViewKind kind = settings.kind;
    if (kind == ViewKind::automatic) {
        if (!isatty(STDOUT_FILENO))
            kind = ViewKind::text;
        else
            kind = terminalHasTrueColour() ? ViewKind::trueColour : ViewKind::palette256;
    }
    switch (kind) {
        case ViewKind::text:
            return std::make_unique<TextView>(settings.every, settings.measured,
                                              settings.nameStrips);
        case ViewKind::palette256:
            return std::make_unique<LiveView>(ColourMode::palette256, settings.measured);
        default:
            return std::make_unique<LiveView>(ColourMode::trueColour, settings.measured);
    }
}

}  // namespace glowsim
