// A strip's frame on the wire, with the interpreter's lock let go.
//
// show() sends its frame without the GIL, so that the program's other threads
// run while the bits go out. The frame reads the strip's pixels, its
// brightness and its output, which other threads may reach in the meantime: a
// call that would change them waits until the frame is done, and one that
// only reads them need not.
//
// The order of the two locks: a thread never waits for a strip's frame while
// it holds the GIL (it lets the GIL go first), and a frame lets its strip go
// before it takes the GIL back. No thread ever holds one of them while it
// waits for the other, so none can wait for ever, however the program's
// threads call.
#pragma once

#include <atomic>

#include "module/pycompat.h"

// Set and cleared by the frame's thread; a thread that waits for the frame
// sleeps on it (a futex) and says so, so that a frame no thread waits for
// ends without a system call.
struct FrameGate {
    enum State : int { idle, onWire, onWireAwaited };
    std::atomic<int> state;
    // The process's forks when the frame began, read and written with the
    // GIL held: a child forked meanwhile has no thread of the frame's, and
    // no frame to wait for.
    unsigned forks;
};

// For a new strip, made with no constructor of its own.
void openFrameGate(FrameGate *gate);

// Whether a frame of the strip is on the wire. None begins while the caller
// holds the GIL.
inline bool frameIsOnWire(const FrameGate &gate) {
    return gate.state.load(std::memory_order_acquire) != FrameGate::idle;
}

void waitWithoutTheGil(FrameGate &gate);

// Returns, with the GIL held, once no frame of the strip is on the wire; no
// frame starts while the caller keeps the GIL. Each call that changes the
// strip calls it after it has read its arguments (which may run Python code
// and let the GIL go) and before it changes anything. With no frame on the
// wire it costs a load.
inline void waitForFrameEnd(FrameGate &gate) {
    if (frameIsOnWire(gate)) waitWithoutTheGil(gate);
}

// show()'s frame on the wire, made and ended with the GIL held, which it lets
// go for its life. The caller's reference keeps the strip alive meanwhile,
// and no frame of the strip is on the wire when it is made (waitForFrameEnd).
class FrameOnWire {
  public:
    explicit FrameOnWire(FrameGate &gate);
    ~FrameOnWire();
    FrameOnWire(const FrameOnWire &) = delete;
    FrameOnWire &operator=(const FrameOnWire &) = delete;

  private:
    FrameGate &gate_;
    PyThreadState *thread_;
};
