/*
 * Sorts a waitpid status into an exit code or a killing signal, and renders the result as a phrase
 * for people or a number for a shell. Both renderings switch on the kind, so only the field that
 * belongs to it is read.
 */
#include "program_end.h"

#include <sys/wait.h>

#include <csignal>

namespace glowsim {

namespace {

// sigabbrev_np() came with glibc 2.32, after the boards' Debian 11.
const char *signalName(int signal) {
    static const struct {
        int number;
        const char *name;
    } names[] = {
        {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
        {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
        {SIGKILL, "SIGKILL"}, {SIGUSR1, "SIGUSR1"}, {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"},
        {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"}, {SIGXCPU, "SIGXCPU"},
        {SIGXFSZ, "SIGXFSZ"}, {SIGSYS, "SIGSYS"},
    };
    for (const auto &n : names)
        if (n.number == signal) return n.name;
    // Real-time signals, for one, have no entry; text() then prints the number, as in "killed by
    // signal 34".
    return nullptr;
}

}  // namespace

ProgramEnd ProgramEnd::exited(int code) {
    ProgramEnd end;
    end.kind = Kind::exited;
    end.code = code;
    return end;
}

ProgramEnd ProgramEnd::killed(int signal) {
    ProgramEnd end;
    end.kind = Kind::killed;
    end.signal = signal;
    return end;
}

// On Linux, status 768 (3 << 8) gives exit 3, and status 11 gives SIGSEGV.
ProgramEnd ProgramEnd::fromWaitStatus(int status) {
    if (WIFEXITED(status)) return exited(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return killed(WTERMSIG(status));
    // A stopped or continued status stays unknown, and the record reader's readWaited() drops it.
    return ProgramEnd();
}

std::string ProgramEnd::text() const {
    switch (kind) {
        case Kind::exited:
            return "exit " + std::to_string(code);
        case Kind::killed: {
            const char *name = signalName(signal);
            return "killed by " + (name ? std::string(name) : "signal " + std::to_string(signal));
        }
        default:
            return "no exit recorded";
    }
}

int ProgramEnd::shellStatus() const {
    switch (kind) {
        case Kind::exited:
            return code;
        case Kind::killed:
            // SIGTERM, 15, gives 143, which a plain exit 143 also gives; text() still tells them
            // apart.
            return 128 + signal;
        default:
            return 1;
    }
}

}  // namespace glowsim
