// The floor of a traced register access: one signal round trip, measured on
// this machine in the same run as the tracer.
//
//   glowbench_signal [ROUNDS]
//
// prints JSON: "signal_ns", the best nanoseconds per SIGSEGV sent to oneself
// (tgkill, delivery to an empty handler, sigreturn), and on x86-64
// "fault_ns", per load from an inaccessible page whose handler steps past the
// instruction, which is all the tracer's road adds to its own decoding.
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int perRound = 2000;

uint64_t nowNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

void onSignal(int, siginfo_t *info, void *context) {
#if defined(__x86_64__)
    // A fault of the load below: it is two bytes long (8B 07).
    if (info->si_code > 0) static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_RIP] += 2;
#else
    (void)info;
    (void)context;
#endif
}

template <typename Once>
double bestPerCall(int rounds, Once once) {
    double best = 1e18;
    for (int r = 0; r < rounds; ++r) {
        const uint64_t start = nowNs();
        for (int i = 0; i < perRound; ++i) once();
        best = std::min(best, double(nowNs() - start) / perRound);
    }
    return best;
}

}  // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = onSignal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGSEGV, &action, nullptr) != 0) {
        std::perror("glowbench_signal: sigaction");
        return 1;
    }
    const pid_t pid = getpid();
    const pid_t tid = pid_t(syscall(SYS_gettid));
    const double signalNs = bestPerCall(rounds, [&] { syscall(SYS_tgkill, pid, tid, SIGSEGV); });
    std::printf("{\"signal_ns\": %.1f", signalNs);
#if defined(__x86_64__)
    void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        std::perror("glowbench_signal: mmap");
        return 1;
    }
    const double faultNs = bestPerCall(rounds, [&] {
        uint32_t value;
        asm volatile(".byte 0x8b, 0x07" : "=a"(value) : "D"(page) : "memory");
    });
    std::printf(", \"fault_ns\": %.1f", faultNs);
#endif
    std::printf("}\n");
    return 0;
}
