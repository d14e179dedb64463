// A strip's frame on the wire without the GIL, and the calls that wait for it.
#include "module/frame_on_wire.h"

#include <new>

void openFrameGate(FrameGate *gate) {
    new (&gate->onWire) std::atomic<bool>(false);
    new (&gate->frame) std::mutex;
}

void closeFrameGate(FrameGate *gate) { gate->frame.~mutex(); }

// The frame holds its mutex for as long as it is on the wire, so taking it
// is the wait. A frame that began since, while this thread had the GIL
// back, is waited for in turn.
void waitWithoutTheGil(FrameGate &gate) {
    while (gate.onWire.load(std::memory_order_acquire)) {
        Py_BEGIN_ALLOW_THREADS { std::lock_guard<std::mutex> frameEnded(gate.frame); }
        Py_END_ALLOW_THREADS
    }
}

// Marked and locked with the GIL held, so that a thread that sees the mark
// finds the mutex taken.
FrameOnWire::FrameOnWire(FrameGate &gate) : gate_(gate) {
    gate_.onWire.store(true, std::memory_order_relaxed);
    gate_.frame.lock();
    thread_ = PyEval_SaveThread();
}

// The strip goes free before the GIL is taken back.
FrameOnWire::~FrameOnWire() {
    gate_.onWire.store(false, std::memory_order_release);
    gate_.frame.unlock();
    PyEval_RestoreThread(thread_);
}
