// Starting the user's program on the simulated board, running it to its end,
// and the signals that reach glowsim while it runs.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "options.h"
#include "record_streams.h"
#include "session.h"
#include "view.h"

namespace glowsim {

struct Launch {
    std::string python;
    std::string script;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> setEnv;
    std::vector<std::string> unsetEnv;
};

// The parent's ends of the program's stdout and stderr pipes.
struct ProgramPipes {
    int out = -1, err = -1;
};

// Forks and execs the program; -1 with `error` set when the pipes or the
// fork fail. A program that cannot be executed exits 127 with a message.
pid_t launchProgram(const Launch &launch, ProgramPipes &pipes, std::string &error);

// Whether `python` imports a glowrail of its own, installed or on its path,
// from the directory of `script` as the program would.
bool interpreterHasGlowrail(const std::string &python, const std::string &script);

// Runs the program to its end, reading its output and its record as they
// come; glowsim's part of the stopping is Ctrl-C first, then SIGTERM, then
// SIGKILL, each after a grace period.
class ProgramRun {
  public:
    ProgramRun(const Options &options, pid_t pid, const ProgramPipes &pipes, int signalFd,
               Session &session, View &view, RecordServer &record);

    // The status waitpid gave, once the program has ended and what it left
    // in the pipes and the record is read.
    int run();

  private:
    bool stopDue(Clock::time_point now) const;
    double secondsSinceFirstFrame(Clock::time_point now) const;
    void beginStop(Clock::time_point now);
    void escalateStop(Clock::time_point now);
    bool pipesOpen() const { return fds_[0] >= 0 || fds_[1] >= 0; }
    bool finished() const;
    int pollTimeout(Clock::time_point now);
    void pollOnce(Clock::time_point now);
    void readPipe(int i);
    void handleSignals();

    const Options &options_;
    pid_t pid_;
    int signalFd_;
    Session &session_;
    View &view_;
    RecordServer &record_;
    int fds_[2];  // the program's stdout and stderr
    bool stopping_ = false;
    int stopStage_ = 0;
    Clock::time_point stopSince_{};
    bool reaped_ = false;
    bool drainQuiet_ = false;
    int waitStatus_ = 0;
};

// Signals arrive as bytes on a pipe, so the main loop's poll sees them.
struct SignalEvents {
    unsigned interruptsFromTerminal = 0;  // Ctrl-C: the program got its own SIGINT
    unsigned interruptsSent = 0;          // kill -INT glowsim: to be passed on
    unsigned terminations = 0;            // SIGTERM or SIGHUP: to be passed on
    int lastTermination = 0;
    bool childChanged = false;
    bool resized = false;
};

// Returns the descriptor to poll.
int installSignalHandlers();
SignalEvents takeSignalEvents();

// Puts back the default actions, for the child.
void restoreDefaultSignals();

}  // namespace glowsim
