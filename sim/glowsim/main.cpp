// glowsim: runs a glowrail program on the simulated board and shows what its
// LED strip does, live in the terminal, as text, as a picture or as a trace
// of the wires.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ledcount.h"
#include "options.h"
#include "program.h"
#include "record_reader.h"
#include "timeline_png.h"
#include "vcd.h"
#include "view.h"
#include "warnings.h"
#include "wiring.h"

namespace glowsim {

namespace {

using std::chrono::duration;
using std::chrono::milliseconds;

constexpr uint64_t defaultSpiMaxHz = 125000000;
// A program gets this long to clear its strip after the Ctrl-C that stops
// it, and as long again after SIGTERM, before it is killed.
constexpr duration<double> stopGrace{3.0};
// After the program ends, output still in the pipes is read until they stay
// quiet this long (a child the program left behind may hold them open).
constexpr int drainQuietMs = 200;

std::string directoryOfExecutable() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = '\0';
    std::string s = path;
    size_t slash = s.rfind('/');
    return slash == std::string::npos ? "." : s.substr(0, slash);
}

std::string fromEnvOr(const char *name, const std::string &fallback) {
    const char *v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

uint64_t deviceMaxHz() {
    const char *v = std::getenv("GLOWSIM_SPI_MAX_HZ");
    if (!v || !*v) return defaultSpiMaxHz;
    unsigned long long hz = std::strtoull(v, nullptr, 10);
    return hz ? hz : defaultSpiMaxHz;
}

std::string withPrefix(const std::string &first, const char *variable) {
    const char *rest = std::getenv(variable);
    return rest && *rest ? first + ":" + rest : first;
}

// The strip a record was made on has the default order unless it says
// otherwise.
constexpr char defaultOrder[] = "brg";

uint8_t &channel(Led &led, char colour) {
    return colour == 'r' ? led.r : colour == 'g' ? led.g : led.b;
}

// A recorded frame as the strip of --leds and --order would have shown it.
// The recorded strip read the wire's colour bytes in its order; this one
// reads the same bytes in its own. A shorter strip shows the first LEDs, a
// longer one leaves the rest dark, as the record's strip never lit them.
Frame onOtherStrip(Frame frame, long leds, const std::string &order) {
    const std::string recorded = frame.order.empty() ? defaultOrder : frame.order;
    if (!order.empty() && order != recorded)
        for (Led &led : frame.leds) {
            Led wire = led;
            for (size_t i = 0; i < 3; ++i) channel(led, order[i]) = channel(wire, recorded[i]);
        }
    if (leds >= 0) {
        size_t n = size_t(leds);
        frame.leds.resize(n);
        for (std::vector<uint32_t> *list : {&frame.latched, &frame.malformed})
            list->erase(
                std::remove_if(list->begin(), list->end(), [n](uint32_t i) { return i >= n; }),
                list->end());
    }
    return frame;
}

// The record holds every frame; everything glowsim shows or writes hangs off
// this one handler.
class Session : public RecordHandler {
  public:
    Session(const Options &options, View &view)
        : options_(options),
          replay_(!options.replay.empty()),
          view_(view),
          warnings_([this](const std::string &text) { view_.output(2, text); }),
          png_(options.pngSettings) {}

    bool openFiles() {
        std::string error;
        if (!options_.vcd.empty() && !vcd_.open(options_.vcd, error)) {
            std::fprintf(stderr, "glowsim: can't write %s: %s\n", options_.vcd.c_str(),
                         error.c_str());
            return false;
        }
        return true;
    }

    void frame(const Frame &recorded) override {
        if (replay_ && frameLimitReached()) return;
        // A live run's strip already is the one the options describe.
        const Frame frame =
            replay_ ? onOtherStrip(recorded, options_.leds, options_.order) : recorded;
        int64_t sent = counter_.takeFrameCount();
        if (sent < 0 && frame.transport == "gpio") sent = bitBangedLedEstimate(frame.bits);
        warnings_.check(frame, sent, options_.leds > 0 ? size_t(options_.leds) : 0);
        Clock::time_point now = Clock::now();
        programFrame(now);
        wiring_.frame();
        if (!options_.png.empty()) png_.addFrame(frame.leds, now);
        if (frame.transport == "gpio") vcd_.gap();
        view_.frame(frame, now);
        ++frames_;
    }

    void spiBytes(const uint8_t *bytes, size_t count, uint64_t speedHz) override {
        counter_.feedBytes(bytes, count);
        vcd_.clockBytes(bytes, count, speedHz);
    }

    void pulse(bool bit) override {
        counter_.feedBit(bit);
        vcd_.pulse(bit);
    }

    void pins(const PinActivity &activity) override {
        std::string hint = wiring_.pins(activity);
        if (!hint.empty()) view_.output(2, hint);
        if (wiring_.missedFrames()) programFrame(Clock::now());
    }

    void spiRequest() override { vcd_.gap(); }
    void exited(int status) override { recordedExit_ = status; }
    void kernelLog(const std::string &text) override { warnings_.kernelLog(text); }
    void boardError(const std::string &kind, const std::string &text) override {
        warnings_.boardError(kind, text);
    }

    // Frames sent to pins the strip is not on count too: they are the
    // program's, and a run on the wrong pins must stop as well.
    bool frameLimitReached() const {
        return options_.frames >= 0 &&
               frames_ + wiring_.missedFrames() >= uint64_t(options_.frames);
    }
    int recordedExit() const { return recordedExit_; }
    bool sawFrame() const { return sawFrame_; }
    Clock::time_point firstFrameAt() const { return firstFrameAt_; }

    // Writes the files and the closing counts; false if a file failed.
    bool finish(int exitStatus, const RecordDecoder &decoder) {
        warnings_.unreadableRecord(decoder.unreadableLines(), decoder.firstUnreadable());
        view_.finish(exitStatus, Clock::now());
        bool ok = true;
        std::string error;
        if (!options_.png.empty() && !png_.write(options_.png, error)) {
            std::fprintf(stderr, "glowsim: no picture written to %s: %s\n", options_.png.c_str(),
                         error.c_str());
            ok = false;
        }
        if (vcd_.isOpen() && !vcd_.close(error)) {
            std::fprintf(stderr, "glowsim: can't write %s: %s\n", options_.vcd.c_str(),
                         error.c_str());
            ok = false;
        }
        std::string counts = warnings_.summary() + wiring_.summary();
        if (!counts.empty()) std::fputs(counts.c_str(), stderr);
        return ok;
    }

  private:
    void programFrame(Clock::time_point now) {
        if (sawFrame_) return;
        sawFrame_ = true;
        firstFrameAt_ = now;
    }

    // Without the pulse trace only the frame's length in bits is known. The
    // module sends 32 start bits, 32 per LED and half a bit per LED of end
    // frame, so this is exact for its frames.
    static int64_t bitBangedLedEstimate(uint64_t bits) {
        return bits <= 32 ? 0 : int64_t((bits - 32) * 2 / 65);
    }

    const Options &options_;
    const bool replay_;
    View &view_;
    StripWarnings warnings_;
    LedFrameCounter counter_;
    TimelinePng png_;
    VcdWriter vcd_;
    WiringCheck wiring_;
    uint64_t frames_ = 0;
    bool sawFrame_ = false;
    Clock::time_point firstFrameAt_{};
    int recordedExit_ = 0;
};

std::vector<std::pair<std::string, std::string>> simulatorSettings(const Options &o) {
    std::vector<std::pair<std::string, std::string>> env;
    if (o.leds >= 0) env.emplace_back("GLOWSIM_LEDS", std::to_string(o.leds));
    if (!o.order.empty()) env.emplace_back("GLOWSIM_ORDER", o.order);
    if (!o.board.empty()) env.emplace_back("GLOWSIM_BOARD", o.board);
    if (!o.pins.empty()) env.emplace_back("GLOWSIM_PINS", o.pins);
    if (o.spiBufsiz > 0) env.emplace_back("GLOWSIM_SPI_BUFSIZ", std::to_string(o.spiBufsiz));
    if (o.spiAlign > 0) env.emplace_back("GLOWSIM_SPI_ALIGN", std::to_string(o.spiAlign));
    if (o.noRoot) env.emplace_back("GLOWSIM_NO_ROOT", "1");
    // The VCD needs every pulse of a bit-banged strip; nothing else does.
    // The pins tell a program on other pins than the strip.
    env.emplace_back("GLOWSIM_TRACE",
                     o.vcd.empty() ? "calls,spi,frames,pins" : "calls,spi,frames,pins,pulses");
    return env;
}

int exitStatusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return 1;
}

int replayRecord(const Options &options) {
    int fd = options.replay == "-" ? STDIN_FILENO : open(options.replay.c_str(), O_RDONLY);
    if (fd < 0) {
        std::fprintf(stderr, "glowsim: can't read %s: %s\n", options.replay.c_str(),
                     std::strerror(errno));
        return 2;
    }
    ViewSettings settings = options.view;
    settings.measured = false;  // a replay comes as fast as it reads
    std::unique_ptr<View> view = makeView(settings);
    Session session(options, *view);
    if (!session.openFiles()) return 2;
    RecordDecoder decoder(session, deviceMaxHz());
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "glowsim: can't read %s: %s\n", options.replay.c_str(),
                         std::strerror(errno));
            return 2;
        }
        decoder.feed(buf, size_t(n));
    }
    decoder.finish();
    return session.finish(session.recordedExit(), decoder) ? 0 : 1;
}

// Runs the program to its end; glowsim's part of the stopping is Ctrl-C
// first, then SIGTERM, then SIGKILL, each after a grace period.
class ProgramRun {
  public:
    ProgramRun(const Options &options, pid_t pid, const ProgramPipes &pipes, int signalFd,
               Session &session, View &view, RecordDecoder &decoder)
        : options_(options),
          pid_(pid),
          signalFd_(signalFd),
          session_(session),
          view_(view),
          decoder_(decoder) {
        fds_[0] = pipes.record;
        fds_[1] = pipes.out;
        fds_[2] = pipes.err;
    }

    int run() {
        while (!finished()) {
            Clock::time_point now = Clock::now();
            if (!stopping_ && stopDue(now)) beginStop(now);
            escalateStop(now);
            pollOnce(now);
        }
        decoder_.finish();
        return exitStatusOf(waitStatus_);
    }

  private:
    bool stopDue(Clock::time_point now) const {
        if (reaped_) return false;
        if (session_.frameLimitReached()) return true;
        return options_.seconds >= 0 && session_.sawFrame() &&
               secondsSinceFirstFrame(now) >= options_.seconds;
    }

    // --seconds counts from here, so that a slow start (a debug interpreter
    // under qemu, a loaded machine) takes nothing from the animation's time.
    double secondsSinceFirstFrame(Clock::time_point now) const {
        return duration<double>(now - session_.firstFrameAt()).count();
    }

    void beginStop(Clock::time_point now) {
        stopping_ = true;
        stopStage_ = 0;
        stopSince_ = now;
        kill(pid_, SIGINT);
    }

    void escalateStop(Clock::time_point now) {
        if (!stopping_ || reaped_ || now - stopSince_ < stopGrace) return;
        kill(pid_, stopStage_ == 0 ? SIGTERM : SIGKILL);
        ++stopStage_;
        stopSince_ = now;
    }

    bool pipesOpen() const { return fds_[0] >= 0 || fds_[1] >= 0 || fds_[2] >= 0; }

    bool finished() const {
        if (!reaped_) return false;
        if (!pipesOpen()) return true;
        return drainQuiet_;
    }

    int pollTimeout(Clock::time_point now) {
        int timeout = view_.tick(now);
        auto consider = [&](double seconds) {
            // A day at most: poll's int of milliseconds must not overflow.
            int ms = seconds <= 0 ? 0 : int(std::min(seconds, 86400.0) * 1000) + 1;
            if (timeout < 0 || ms < timeout) timeout = ms;
        };
        if (!stopping_ && options_.seconds >= 0 && !reaped_ && session_.sawFrame())
            consider(options_.seconds - secondsSinceFirstFrame(now));
        // In seconds: the plain difference would count in the clock's ticks.
        if (stopping_ && !reaped_)
            consider(duration<double>(stopGrace - (now - stopSince_)).count());
        if (reaped_) consider(drainQuietMs / 1000.0);
        return timeout;
    }

    void pollOnce(Clock::time_point now) {
        struct pollfd pfd[4];
        int count = 0;
        pfd[count++] = {signalFd_, POLLIN, 0};
        int which[3];
        for (int i = 0; i < 3; ++i)
            if (fds_[i] >= 0) {
                which[count - 1] = i;
                pfd[count++] = {fds_[i], POLLIN, 0};
            }
        int ready = poll(pfd, nfds_t(count), pollTimeout(now));
        if (ready < 0 && errno != EINTR) ready = 0;
        if (ready == 0 && reaped_) drainQuiet_ = true;
        if (pfd[0].revents) handleSignals();
        for (int k = 1; k < count; ++k)
            if (pfd[k].revents) readPipe(which[k - 1]);
    }

    void readPipe(int i) {
        char buf[65536];
        for (;;) {
            ssize_t n = read(fds_[i], buf, sizeof buf);
            if (n > 0) {
                if (i == 0)
                    decoder_.feed(buf, size_t(n));
                else
                    view_.output(i, std::string(buf, size_t(n)));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            close(fds_[i]);
            fds_[i] = -1;
            return;
        }
    }

    void handleSignals() {
        SignalEvents ev = takeSignalEvents();
        if (!reaped_) {
            // Ctrl-C on the terminal already reached the program.
            for (unsigned k = 0; k < ev.interruptsSent; ++k) kill(pid_, SIGINT);
            if (ev.terminations) kill(pid_, ev.lastTermination);
        }
        if (ev.resized) view_.resized();
        if (ev.childChanged && !reaped_) {
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                waitStatus_ = status;
            }
        }
    }

    const Options &options_;
    pid_t pid_;
    int signalFd_;
    Session &session_;
    View &view_;
    RecordDecoder &decoder_;
    int fds_[3];
    bool stopping_ = false;
    int stopStage_ = 0;
    Clock::time_point stopSince_{};
    bool reaped_ = false;
    bool drainQuiet_ = false;
    int waitStatus_ = 0;
};

int runProgram(const Options &options) {
    std::string dir = directoryOfExecutable();
    std::string lib = fromEnvOr("GLOWSIM_LIB", dir + "/../sim/libglowsim.so");
    std::string moduleDir = fromEnvOr("GLOWRAIL_PYTHONPATH", dir + "/../python");
    if (access(lib.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "glowsim: can't find the simulator %s (set GLOWSIM_LIB)\n",
                     lib.c_str());
        return 2;
    }

    Launch launch;
    launch.python = options.python;
    launch.script = options.script;
    launch.args = options.scriptArgs;
    launch.setEnv = simulatorSettings(options);
    launch.setEnv.emplace_back("LD_PRELOAD", withPrefix(lib, "LD_PRELOAD"));
    launch.setEnv.emplace_back("PYTHONPATH", withPrefix(moduleDir, "PYTHONPATH"));
    // The program writes into pipes now; unbuffered, its lines come out when
    // it prints them, in step with the strip.
    launch.setEnv.emplace_back("PYTHONUNBUFFERED", "1");
    launch.unsetEnv.push_back("GLOWSIM_RECORD");

    std::unique_ptr<View> view = makeView(options.view);
    Session session(options, *view);
    if (!session.openFiles()) return 2;
    RecordDecoder decoder(session, deviceMaxHz());

    int signalFd = installSignalHandlers();
    if (signalFd < 0) {
        std::fprintf(stderr, "glowsim: can't set up signals: %s\n", std::strerror(errno));
        return 2;
    }
    ProgramPipes pipes;
    std::string error;
    pid_t pid = launchProgram(launch, pipes, error);
    if (pid < 0) {
        std::fprintf(stderr, "glowsim: %s\n", error.c_str());
        return 2;
    }
    ProgramRun run(options, pid, pipes, signalFd, session, *view, decoder);
    int status = run.run();
    session.finish(status, decoder);
    return status;
}

}  // namespace

}  // namespace glowsim

int main(int argc, char **argv) {
    glowsim::Options options;
    std::string error;
    bool parsed = glowsim::parseOptions(argc, argv, options, error);
    if (parsed && options.help) {
        std::fputs(glowsim::usageText(), stdout);
        return 0;
    }
    if (!parsed || !glowsim::checkFiles(options, error)) {
        std::fprintf(stderr, "glowsim: %s (glowsim --help lists the options)\n", error.c_str());
        return 2;
    }
    return options.replay.empty() ? glowsim::runProgram(options) : glowsim::replayRecord(options);
}
