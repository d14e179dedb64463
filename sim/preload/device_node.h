// One emulated device node, as its driver answers the calls made on a
// descriptor of it. The board routes each call by the descriptor's kind to
// the node of that kind, so that a node only ever sees its own descriptors.
// What a node leaves as it is here is what the kernel answers for a driver
// without that operation, with the scenario's faults applied and the call
// recorded.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "faults.h"
#include "record_writer.h"

namespace glowsim {

// What a call on a device does when it must wait: for the program to release
// it (the `hold` fault), or for another call to be done with the device. The
// board's lock is let go while it waits, so that the program's other threads
// go on making calls, and taken again before it returns.
class CallWaits {
  public:
    // Until the program releases the calls held so far (glowsim_release).
    virtual void holdUntilReleased() = 0;
    // Until a call announces a change, or for no reason at all: the caller
    // looks again at what it waits for.
    virtual void waitForChange() = 0;
    virtual void announceChange() = 0;

  protected:
    ~CallWaits() = default;
};

class DeviceNode {
  public:
    DeviceNode(std::string path, RecordWriter &record, FaultList &faults, CallWaits &waits)
        : path_(std::move(path)), record_(record), faults_(faults), waits_(waits) {}
    DeviceNode(const DeviceNode &) = delete;
    DeviceNode &operator=(const DeviceNode &) = delete;

    const char *path() const { return path_.c_str(); }

    // Each returns what the wrapped call returns, with errno set on failure.
    virtual int ioctl(int fd, unsigned long request, void *arg);   // ENOTTY
    virtual ssize_t write(int fd, const void *buf, size_t count);  // EINVAL
    virtual ssize_t read(int fd, void *buf, size_t count);         // EINVAL
    virtual void *mmap(int fd, void *addr, size_t length, int prot, int flags,
                       uint64_t offset);  // ENODEV

  protected:
    ~DeviceNode() = default;

    // A record line of a call on this node: the event, the device and the
    // descriptor, for the caller to add the rest to.
    RecordLine callLine(const char *event, int fd) const;
    // The ioctl line: `name` is the request's, or nullptr for its number in
    // hex; `value` is left out when it is LLONG_MIN.
    void recordIoctl(int fd, unsigned long request, const char *name, long long value, int result);
    void recordMmap(int fd, uint64_t offset, size_t length, int prot, int flags, void *result);
    void recordReadOrWrite(const char *event, unsigned trace, int fd, size_t count, ssize_t result);
    // A fault that holds the call holds it here, and then the call goes on
    // as without a fault (nullptr); any other fault comes back as it is.
    const Fault *holdIfHeld(const Fault *fault);

    const std::string path_;
    RecordWriter &record_;
    FaultList &faults_;
    CallWaits &waits_;
};

}  // namespace glowsim
