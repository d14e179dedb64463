/*
 * Answers calls on a device node with the error of a driver that lacks the operation, or with the
 * errno of an injected fault. Apart from read, each call first asks the fault list. It then sets
 * errno through `fail`, and the record helpers read that errno back, so nothing that changes it
 * may come between.
 */
#include "device_node.h"

#include <sys/mman.h>

#include <cerrno>
#include <climits>
#include <cstdio>

namespace glowsim {

namespace {

template <typename Result>
Result fail(Result failure, int error) {
    errno = error;
    return failure;
}

}  // namespace

// The fault points into the list's own storage, so nothing of it is read after the wait, during
// which the board's lock is let go. The nullptr then makes a held write end with EINVAL, as it
// would without a fault.
const Fault *DeviceNode::holdIfHeld(const Fault *fault) {
    if (fault == nullptr || !fault->hold) return fault;
    waits_.holdUntilReleased();
    return nullptr;
}

int DeviceNode::ioctl(int fd, unsigned long request, void *) {
    const Fault *fault = holdIfHeld(faults_.checkRequest(request));
    // A fault that gets here has an errno: the parser refuses `short` for ioctl, and holdIfHeld
    // has turned a hold into nullptr.
    int result = fail(-1, fault ? fault->error : ENOTTY);
    recordIoctl(fd, request, nullptr, LLONG_MIN, result);
    return result;
}

ssize_t DeviceNode::write(int fd, const void *, size_t count) {
    const Fault *fault = holdIfHeld(faults_.check(FaultCall::write));
    // A `short` fault has error 0; with no driver write to shorten, the call still fails with
    // EINVAL.
    ssize_t result = fail(ssize_t(-1), fault && fault->error ? fault->error : EINVAL);
    recordReadOrWrite("write", traceCalls, fd, count, result);
    return result;
}

ssize_t DeviceNode::read(int fd, void *, size_t count) {
    ssize_t result = fail(ssize_t(-1), EINVAL);
    recordReadOrWrite("read", traceCalls, fd, count, result);
    return result;
}

void *DeviceNode::mmap(int fd, void *, size_t length, int prot, int flags, uint64_t offset) {
    const Fault *fault = faults_.check(FaultCall::mmap);
    void *result = fail(MAP_FAILED, fault && fault->error ? fault->error : ENODEV);
    recordMmap(fd, offset, length, prot, flags, result);
    return result;
}

RecordLine DeviceNode::callLine(const char *event, int fd) const {
    RecordLine line(event);
    line.text("device", path_.c_str()).number("fd", fd);
    return line;
}

void DeviceNode::recordIoctl(int fd, unsigned long request, const char *name, long long value,
                             int result) {
    if (!record_.tracing(traceCalls)) return;
    // Declared outside the `if` because `name` may point into it until the line is built. 0x, 16
    // digits and the terminator need 19 bytes.
    char hexName[24];
    if (!name) {
        std::snprintf(hexName, sizeof hexName, "0x%lx", request);
        name = hexName;
    }
    RecordLine line = callLine("ioctl", fd);
    line.text("name", name).unsignedNumber("request", request);
    if (value != LLONG_MIN) line.number("value", value);
    line.number("result", result).number("errno", result < 0 ? errno : 0);
    record_.emit(line);
}

void DeviceNode::recordMmap(int fd, uint64_t offset, size_t length, int prot, int flags,
                            void *result) {
    if (!record_.tracing(traceCalls)) return;
    RecordLine line = callLine("mmap", fd);
    line.unsignedNumber("offset", offset).unsignedNumber("length", length);
    line.number("prot", prot).number("flags", flags);
    line.number("result", result == MAP_FAILED ? -1 : 0);
    line.number("errno", result == MAP_FAILED ? errno : 0);
    record_.emit(line);
}

void DeviceNode::recordReadOrWrite(const char *event, unsigned trace, int fd, size_t count,
                                   ssize_t result) {
    if (!record_.tracing(trace)) return;
    RecordLine line = callLine(event, fd);
    line.unsignedNumber("len", count).number("result", result);
    line.number("errno", result < 0 ? errno : 0);
    record_.emit(line);
}

}  // namespace glowsim
