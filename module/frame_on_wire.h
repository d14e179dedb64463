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
#include <mutex>

#include "module/pycompat.h"

struct FrameGate {
    std::atomic<bool> onWire;  // set and cleared by the frame's thread
    std::mutex frame;          // held by the frame while it is on the wire
};

// For a new strip, made with no constructor of its own, and for one that goes.
void openFrameGate(FrameGate *gate);
void closeFrameGate(FrameGate *gate);

void waitWithoutTheGil(FrameGate &gate);

// Returns, with the GIL held, once no frame of the strip is on the wire; no
// frame starts while the caller keeps the GIL. Each call that changes the
// strip calls it after it has read its arguments (which may run Python code
// and let the GIL go) and before it changes anything. With no frame on the
// wire it costs a load.
inline bool frameIsOnWire(const FrameGate &gate) {
    return gate.onWire.load(std::memory_order_acquire);
}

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
