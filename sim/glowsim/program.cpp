#include "program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace glowsim {

namespace {

using std::chrono::duration;

// A program gets this long to clear its strip after the Ctrl-C that stops
// it, and as long again after SIGTERM, before it is killed.
constexpr duration<double> stopGrace{3.0};
// After the program ends, output still in the pipes and the record is read
// until they stay quiet this long (a child the program left behind may hold
// them open).
constexpr int drainQuietMs = 200;

int signalPipe[2] = {-1, -1};
volatile sig_atomic_t fromTerminal = 0, sent = 0, terminations = 0, lastTermination = 0,
                      childChanged = 0, resized = 0;

const int handledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGWINCH};

void wake() {
    int saved = errno;
    char byte = 0;
    ssize_t ignored = ::write(signalPipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

void onSignal(int sig, siginfo_t *info, void *) {
    switch (sig) {
        case SIGINT:
            // Ctrl-C reaches the whole foreground process group, the program
            // included; passing it on as well would interrupt the program's
            // own clean-up with a second KeyboardInterrupt.
            if (info && info->si_code == SI_KERNEL)
                fromTerminal = fromTerminal + 1;
            else
                sent = sent + 1;
            break;
        case SIGTERM:
        case SIGHUP:
            terminations = terminations + 1;
            lastTermination = sig;
            break;
        case SIGCHLD:
            childChanged = 1;
            break;
        case SIGWINCH:
            resized = 1;
            break;
    }
    wake();
}

bool makePipe(int fds[2], std::string &error) {
    if (pipe2(fds, O_CLOEXEC) == 0) return true;
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
}

void closeBoth(int fds[2]) {
    for (int i = 0; i < 2; ++i)
        if (fds[i] >= 0) ::close(fds[i]);
}

[[noreturn]] void execProgram(const Launch &launch, int outFd, int errFd) {
    restoreDefaultSignals();
    dup2(outFd, STDOUT_FILENO);
    dup2(errFd, STDERR_FILENO);
    for (const std::string &name : launch.unsetEnv) unsetenv(name.c_str());
    for (const auto &kv : launch.setEnv) setenv(kv.first.c_str(), kv.second.c_str(), 1);

    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(launch.python.c_str()));
    argv.push_back(const_cast<char *>(launch.script.c_str()));
    for (const std::string &a : launch.args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(launch.python.c_str(), argv.data());
    std::fprintf(stderr, "glowsim: can't run %s: %s\n", launch.python.c_str(),
                 std::strerror(errno));
    _exit(127);
}

}  // namespace

pid_t launchProgram(const Launch &launch, ProgramPipes &pipes, std::string &error) {
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (!makePipe(out, error) || !makePipe(err, error)) {
        closeBoth(out);
        closeBoth(err);
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        closeBoth(out);
        closeBoth(err);
        return -1;
    }
    if (pid == 0) execProgram(launch, out[1], err[1]);
    ::close(out[1]);
    ::close(err[1]);
    pipes.out = out[0];
    pipes.err = err[0];
    for (int fd : {pipes.out, pipes.err}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return pid;
}

// The question goes to the interpreter itself, in the program's directory
// and environment, without the simulator: sys.path is its own to make.
bool interpreterHasGlowrail(const std::string &python, const std::string &script) {
    static const char question[] =
        "import sys\n"
        "try:\n"
        "    from importlib.util import find_spec\n"
        "    found = find_spec('glowrail') is not None\n"
        "except ImportError:\n"
        "    import imp\n"
        "    try:\n"
        "        imp.find_module('glowrail')\n"
        "        found = True\n"
        "    except ImportError:\n"
        "        found = False\n"
        "sys.exit(0 if found else 1)\n";
    size_t slash = script.rfind('/');
    std::string dir = script == "-" || slash == std::string::npos ? "." : script.substr(0, slash);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        restoreDefaultSignals();
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(1);
        execl(python.c_str(), python.c_str(), "-c", question, static_cast<char *>(nullptr));
        _exit(1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int installSignalHandlers() {
    if (signalPipe[0] < 0) {
        if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = onSignal;
    sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&sa.sa_mask);
    for (int sig : handledSignals) sigaction(sig, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return signalPipe[0];
}

SignalEvents takeSignalEvents() {
    char buf[64];
    while (::read(signalPipe[0], buf, sizeof buf) > 0) {
    }
    // Blocked while the counts are taken and reset, so none is lost between.
    sigset_t block, old;
    sigemptyset(&block);
    for (int sig : handledSignals) sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, &old);
    SignalEvents ev;
    ev.interruptsFromTerminal = unsigned(fromTerminal);
    ev.interruptsSent = unsigned(sent);
    ev.terminations = unsigned(terminations);
    ev.lastTermination = int(lastTermination);
    ev.childChanged = childChanged != 0;
    ev.resized = resized != 0;
    fromTerminal = 0;
    sent = 0;
    terminations = 0;
    childChanged = 0;
    resized = 0;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return ev;
}

void restoreDefaultSignals() {
    for (int sig : handledSignals) signal(sig, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
}

// ---------------------------------------------------------------- a run

ProgramRun::ProgramRun(const Options &options, pid_t pid, const ProgramPipes &pipes, int signalFd,
                       Session &session, View &view, RecordServer &record)
    : options_(options),
      pid_(pid),
      signalFd_(signalFd),
      session_(session),
      view_(view),
      record_(record) {
    fds_[0] = pipes.out;
    fds_[1] = pipes.err;
}

int ProgramRun::run() {
    while (!finished()) {
        Clock::time_point now = Clock::now();
        if (!stopping_ && stopDue(now)) beginStop(now);
        escalateStop(now);
        pollOnce(now);
    }
    record_.finish();
    return waitStatus_;
}

bool ProgramRun::stopDue(Clock::time_point now) const {
    if (reaped_) return false;
    if (session_.frameLimitReached()) return true;
    return options_.seconds >= 0 && session_.sawFrame() &&
           secondsSinceFirstFrame(now) >= options_.seconds;
}

// --seconds counts from here, so that a slow start (a debug interpreter under
// qemu, a loaded machine) takes nothing from the animation's time.
double ProgramRun::secondsSinceFirstFrame(Clock::time_point now) const {
    return duration<double>(now - session_.firstFrameAt()).count();
}

void ProgramRun::beginStop(Clock::time_point now) {
    stopping_ = true;
    stopStage_ = 0;
    stopSince_ = now;
    kill(pid_, SIGINT);
}

void ProgramRun::escalateStop(Clock::time_point now) {
    if (!stopping_ || reaped_ || now - stopSince_ < stopGrace) return;
    kill(pid_, stopStage_ == 0 ? SIGTERM : SIGKILL);
    ++stopStage_;
    stopSince_ = now;
}

bool ProgramRun::finished() const {
    if (!reaped_) return false;
    if (!pipesOpen() && !record_.streamsOpen()) return true;
    return drainQuiet_;
}

int ProgramRun::pollTimeout(Clock::time_point now) {
    int timeout = view_.tick(now);
    auto consider = [&](double seconds) {
        // A day at most: poll's int of milliseconds must not overflow.
        int ms = seconds <= 0 ? 0 : int(std::min(seconds, 86400.0) * 1000) + 1;
        if (timeout < 0 || ms < timeout) timeout = ms;
    };
    if (!stopping_ && options_.seconds >= 0 && !reaped_ && session_.sawFrame())
        consider(options_.seconds - secondsSinceFirstFrame(now));
    // In seconds: the plain difference would count in the clock's ticks.
    if (stopping_ && !reaped_) consider(duration<double>(stopGrace - (now - stopSince_)).count());
    if (reaped_) consider(drainQuietMs / 1000.0);
    return timeout;
}

void ProgramRun::pollOnce(Clock::time_point now) {
    std::vector<pollfd> fds;
    fds.push_back({signalFd_, POLLIN, 0});
    int which[2];
    for (int i = 0; i < 2; ++i)
        if (fds_[i] >= 0) {
            which[fds.size() - 1] = i;
            fds.push_back({fds_[i], POLLIN, 0});
        }
    size_t recordFrom = fds.size();
    record_.addPollDescriptors(fds);
    int ready = poll(fds.data(), nfds_t(fds.size()), pollTimeout(now));
    if (ready < 0 && errno != EINTR) ready = 0;
    if (ready == 0 && reaped_) drainQuiet_ = true;
    if (fds[0].revents) handleSignals();
    // The record first: what the program printed after a frame comes after
    // that frame, and the frame's line was written before the print.
    record_.service(fds, recordFrom);
    for (size_t k = 1; k < recordFrom; ++k)
        if (fds[k].revents) readPipe(which[k - 1]);
}

void ProgramRun::readPipe(int i) {
    char buf[65536];
    for (;;) {
        ssize_t n = read(fds_[i], buf, sizeof buf);
        if (n > 0) {
            view_.output(i + 1, std::string(buf, size_t(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        close(fds_[i]);
        fds_[i] = -1;
        return;
    }
}

void ProgramRun::handleSignals() {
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

}  // namespace glowsim
