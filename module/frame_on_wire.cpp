// A strip's frame on the wire without the GIL, and the calls that wait for it.
#include "module/frame_on_wire.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <new>

// What pthread_atfork calls, as the C library exports it: pthread_atfork
// itself comes from a static stub of the toolchain's, which a cross
// toolchain builds for ARMv7, and the ARMv6 module must carry none of that.
// The handler goes with this object's handle, should it ever be unloaded.
extern "C" int __register_atfork(void (*prepare)(), void (*parent)(), void (*child)(), void *dso);
extern "C" [[gnu::visibility("hidden")]] void *__dso_handle;

static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free,
              "a futex is the state's own word");

namespace {

int *futexWord(FrameGate &gate) { return reinterpret_cast<int *>(&gate.state); }

// Returns when the state is no longer `expected`, when woken, or for no
// reason at all: the caller looks again.
void sleepWhile(FrameGate &gate, int expected) {
    syscall(SYS_futex, futexWord(gate), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void wakeEveryWaiter(FrameGate &gate) {
    syscall(SYS_futex, futexWord(gate), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Counted in the child, while its one thread is the forking one: every
// thread it makes later sees the count.
unsigned forksSoFar = 0;

void countFork() { ++forksSoFar; }

const int forksCounted = __register_atfork(nullptr, nullptr, countFork, __dso_handle);

// A frame of a forked parent's thread, which the child does not have: the
// child's copy of the strip is idle for good.
bool frameBeganBeforeFork(FrameGate &gate) {
    if (forksCounted != 0 || gate.forks == forksSoFar) return false;
    gate.state.store(FrameGate::idle, std::memory_order_relaxed);
    return true;
}

}  // namespace

void openFrameGate(FrameGate *gate) { new (&gate->state) std::atomic<int>(FrameGate::idle); }

// A frame that began since, while this thread had the GIL back, is waited
// for in turn. Once the frame ends the state is idle, and the mark of a
// waiter can no longer be set: the sleep then returns at once.
void waitWithoutTheGil(FrameGate &gate) {
    while (frameIsOnWire(gate) && !frameBeganBeforeFork(gate)) {
        PyThreadState *thread = PyEval_SaveThread();
        int seen = FrameGate::onWire;
        if (gate.state.compare_exchange_strong(seen, FrameGate::onWireAwaited) ||
            seen == FrameGate::onWireAwaited) {
            sleepWhile(gate, FrameGate::onWireAwaited);
        }
        PyEval_RestoreThread(thread);
    }
}

// Marked with the GIL held, so that no other frame of the strip can begin
// and no waiter miss the mark.
FrameOnWire::FrameOnWire(FrameGate &gate) : gate_(gate) {
    gate_.forks = forksSoFar;
    gate_.state.store(FrameGate::onWire, std::memory_order_relaxed);
    thread_ = PyEval_SaveThread();
}

// The strip goes free before the GIL is taken back.
FrameOnWire::~FrameOnWire() {
    if (gate_.state.exchange(FrameGate::idle, std::memory_order_release) ==
        FrameGate::onWireAwaited) {
        wakeEveryWaiter(gate_);
    }
    PyEval_RestoreThread(thread_);
}
