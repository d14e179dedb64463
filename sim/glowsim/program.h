// Starting the user's program on the simulated board, and the signals that
// reach glowsim while it runs.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace glowsim {

struct Launch {
    std::string python;
    std::string script;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> setEnv;
    std::vector<std::string> unsetEnv;
    std::string recordFdVariable = "GLOWSIM_RECORD_FD";
};

// The parent's ends of the program's record, stdout and stderr pipes.
struct ProgramPipes {
    int record = -1, out = -1, err = -1;
};

// Forks and execs the program; -1 with `error` set when the pipes or the
// fork fail. A program that cannot be executed exits 127 with a message.
pid_t launchProgram(const Launch &launch, ProgramPipes &pipes, std::string &error);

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
