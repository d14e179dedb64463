// How a program's run ended: as waitpid told glowsim, or as a record keeps
// it. A live run and a replay of its record say and exit the same.
#pragma once

#include <string>

namespace glowsim {

struct ProgramEnd {
    enum class Kind { exited, killed, unknown };
    Kind kind = Kind::unknown;
    int code = 0;    // exited: its exit status
    int signal = 0;  // killed: the signal

    static ProgramEnd exited(int code);
    static ProgramEnd killed(int signal);
    // A status from waitpid, one of the program's that has ended.
    static ProgramEnd fromWaitStatus(int status);

    // "exit 3", "killed by SIGSEGV", "no exit recorded".
    std::string text() const;
    // What a shell sees: the exit status, 128 + the signal, or 1 when unknown.
    int shellStatus() const;
};

}  // namespace glowsim
