#include "program.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace glowsim {

namespace {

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

[[noreturn]] void execProgram(const Launch &launch, int recordFd, int outFd, int errFd) {
    restoreDefaultSignals();
    dup2(outFd, STDOUT_FILENO);
    dup2(errFd, STDERR_FILENO);
    // The record pipe is the one descriptor the program inherits on purpose.
    fcntl(recordFd, F_SETFD, 0);
    for (const std::string &name : launch.unsetEnv) unsetenv(name.c_str());
    for (const auto &kv : launch.setEnv) setenv(kv.first.c_str(), kv.second.c_str(), 1);
    setenv(launch.recordFdVariable.c_str(), std::to_string(recordFd).c_str(), 1);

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
    int record[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    if (!makePipe(record, error) || !makePipe(out, error) || !makePipe(err, error)) {
        closeBoth(record);
        closeBoth(out);
        closeBoth(err);
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        closeBoth(record);
        closeBoth(out);
        closeBoth(err);
        return -1;
    }
    if (pid == 0) execProgram(launch, record[1], out[1], err[1]);
    ::close(record[1]);
    ::close(out[1]);
    ::close(err[1]);
    pipes.record = record[0];
    pipes.out = out[0];
    pipes.err = err[0];
    for (int fd : {pipes.record, pipes.out, pipes.err})
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return pid;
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

}  // namespace glowsim
