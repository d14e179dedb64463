/*
 * Turns events into JSON lines and delivers them to a file or a Unix socket. A RecordLine gathers
 * its fields in one string, and emit closes that string and sends it, under a file lock or behind
 * a shared sequence number. The descriptor is entered in the simulator's table while in use, so
 * each change of it pairs a release with a claim. When delivery fails, stop drops the descriptor
 * and clears the trace flags, after which emit returns at once and tracing() is false.
 */
#include "record_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "files.h"
#include "real.h"

namespace glowsim {

// "calls,frames" gives 1 | 16 = 17. Empty words are skipped, so "calls,,spi" and a trailing comma
// pass. An unknown word leaves *flags untouched.
bool parseTraceList(const char *list, unsigned *flags) {
    static const struct {
        const char *name;
        unsigned flag;
    } names[] = {{"calls", traceCalls},   {"spi", traceSpi},       {"regs", traceRegs},
                 {"pulses", tracePulses}, {"frames", traceFrames}, {"pins", tracePins}};
    unsigned result = 0;
    const char *p = list;
    while (*p) {
        const char *end = std::strchr(p, ',');
        size_t len = end ? size_t(end - p) : std::strlen(p);
        bool known = len == 0;
        for (const auto &n : names) {
            if (std::strlen(n.name) == len && std::strncmp(n.name, p, len) == 0) {
                result |= n.flag;
                known = true;
            }
        }
        if (!known) return false;
        p += len;
        if (*p == ',') ++p;
    }
    *flags = result;
    return true;
}

namespace {

int connectTo(const std::string &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating null must fit as well, so a path exactly as long as sun_path is refused.
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int result;
    do {
        result = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    } while (result < 0 && errno == EINTR);
    if (result == 0) return fd;
    // The close may change errno, and the caller should see why connect failed.
    int error = errno;
    GLOWSIM_REAL(close)(fd);
    errno = error;
    return -1;
}

// The reader's counter, mapped shared; nullptr where the reader keeps none.
uint32_t *mapSequence(const std::string &socketPath) {
    std::string path = socketPath + recordSequenceSuffix;
    int fd = GLOWSIM_REAL(open)(path.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    void *page =
        GLOWSIM_REAL(mmap)(nullptr, sizeof(uint32_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // A mapping outlives its descriptor, so none has to be kept or guarded for the counter.
    GLOWSIM_REAL(close)(fd);
    return page == MAP_FAILED ? nullptr : static_cast<uint32_t *>(page);
}

// A signal may interrupt the wait for the lock; only then is it tried again.
void flockRetrying(int fd, int operation) {
    while (flock(fd, operation) != 0 && errno == EINTR) {
    }
}

}  // namespace

RecordWriter::RecordWriter(const RecordDestination &destination, unsigned trace, FaultList &faults)
    : destination_(destination), trace_(trace), faults_(faults) {
    // Looked up now: a line may be written in a signal handler.
    GLOWSIM_REAL(close);
    if (destination_.kind == RecordDestination::Kind::socket) {
        sequence_ = mapSequence(destination_.path);
    }
    if (!open()) {
        if (destination_.kind != RecordDestination::Kind::none) {
            writeToStderr("glowsim: cannot open the record at ");
            writeToStderr(destination_.path.c_str());
            writeToStderr("; nothing is recorded\n");
        }
        // With no flags set, callers that ask tracing() skip formatting their lines. A destination
        // of kind none gets here without a message.
        trace_ = 0;
    }
}

bool RecordWriter::open() {
    switch (destination_.kind) {
        case RecordDestination::Kind::file:
            fd_ = GLOWSIM_REAL(open)(destination_.path.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            break;
        case RecordDestination::Kind::socket:
            fd_ = connectTo(destination_.path);
            break;
        case RecordDestination::Kind::none:
            fd_ = -1;
            break;
    }
    if (fd_ >= 0) claimDescriptor(fd_);
    return fd_ >= 0;
}

void RecordWriter::stop() {
    if (fd_ >= 0) {
        // Released before the close, because the kernel may hand the number out again as soon as
        // it is closed.
        releaseDescriptor(fd_);
        GLOWSIM_REAL(close)(fd_);
    }
    fd_ = -1;
    trace_ = 0;
}

// After a fork both processes share one file description, and a flock belongs to the description,
// so parent and child would not shut each other out. Opening again gives the child its own. The
// shared counter stays mapped across the fork and is not mapped again.
void RecordWriter::reopenInChild() {
    if (fd_ < 0) return;
    ErrnoGuard keepErrno;
    // Closing the parent's copy leaves the parent's stream or lock as it is.
    releaseDescriptor(fd_);
    GLOWSIM_REAL(close)(fd_);
    if (!open()) stop();
}

void RecordWriter::moveAside() {
    if (fd_ < 0) return;
    ErrnoGuard keepErrno;
    // The old descriptor is still open, so the copy gets another number. The old one is not closed
    // here: the dup2 or dup3 that follows replaces it in one step.
    int moved = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    // The program's call replaces the old number, which is then the program's.
    releaseDescriptor(fd_);
    fd_ = moved;
    if (fd_ < 0 || !claimDescriptor(fd_)) stop();
}

// Every byte of the pieces, in as many writes as it takes; false when the
// reader is gone, or the file cannot take more.
bool RecordWriter::writeAll(iovec *pieces, int count) {
    bool socket = destination_.kind == RecordDestination::Kind::socket;
    while (count > 0) {
        size_t total = 0;
        for (int i = 0; i < count; ++i) total += pieces[i].iov_len;
        if (total == 0) return true;
        // A short write: only the first half of what is left.
        size_t allowed = total;
        const Fault *fault = faults_.check(FaultCall::record);
        // With 10 bytes and a short fault at every turn, the writes take 5, 2, 1, 1 and 1. The
        // minimum of 1 keeps the last byte from being asked for as 0.
        if (fault && fault->shortWrite) allowed = std::max<size_t>(1, total / 2);
        iovec taken[2];
        int takenCount = 0;
        for (int i = 0; i < count && allowed > 0 && takenCount < 2; ++i) {
            size_t n = std::min(pieces[i].iov_len, allowed);
            taken[takenCount++] = {pieces[i].iov_base, n};
            allowed -= n;
        }
        ssize_t written;
        if (socket) {
            msghdr message{};
            message.msg_iov = taken;
            message.msg_iovlen = size_t(takenCount);
            // A reader that has gone must not end the program with SIGPIPE.
            written = sendmsg(fd_, &message, MSG_NOSIGNAL);
        } else {
            written = writev(fd_, taken, takenCount);
        }
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        size_t done = size_t(written);
        // Drops the pieces that went out whole and trims the next. With pieces of 3 and 20 bytes
        // and 5 written, the first goes and the second starts 2 bytes in with 18 left. The
        // caller's array is used up in the process.
        while (count > 0 && done >= pieces[0].iov_len) {
            done -= pieces[0].iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces[0].iov_base = static_cast<char *>(pieces[0].iov_base) + done;
            pieces[0].iov_len -= done;
        }
    }
    return true;
}

// Finishing the line appends its closing brace, so a RecordLine can be emitted only once.
void RecordWriter::emit(RecordLine &line) {
    if (fd_ < 0) return;
    ErrnoGuard keepErrno;
    const std::string &text = line.finish();
    iovec pieces[2];
    int count = 0;
    char number[16];
    bool socket = destination_.kind == RecordDestination::Kind::socket;
    if (socket) {
        // The atomic add gives each line its own number across processes, starting at 1 from a
        // zeroed counter; without a counter every line carries 0.
        uint32_t n = sequence_ ? __atomic_add_fetch(sequence_, 1, __ATOMIC_RELAXED) : 0;
        // One byte is held back for the space; the largest number takes ten digits.
        char *end = std::to_chars(number, number + sizeof number - 1, n).ptr;
        *end++ = ' ';
        pieces[count++] = {number, size_t(end - number)};
    }
    pieces[count++] = {const_cast<char *>(text.data()), text.size()};
    // The lock spans all of writeAll, so a line that needs several writes is not split by another
    // process's line.
    if (!socket) flockRetrying(fd_, LOCK_EX);
    bool written = writeAll(pieces, count);
    if (!socket) flockRetrying(fd_, LOCK_UN);
    // The reader has gone, or the file can take no more: the program goes on
    // unrecorded.
    if (!written) stop();
}

namespace {

void appendJsonString(std::string &out, const char *value) {
    out += '"';
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(value); *p; ++p) {
        unsigned char c = *p;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            // Bytes outside printable ASCII are escaped one by one, so that the
            // record stays valid JSON whatever a path holds.
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += char(c);
        }
    }
    out += '"';
}

// The longest 64-bit value takes 20 characters, sign included, so to_chars cannot run out of room.
template <typename Integer>
void appendDecimal(std::string &out, Integer value) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

}  // namespace

RecordLine::RecordLine(const char *event) {
    line_.reserve(128);
    line_ = "{\"ev\":";
    appendJsonString(line_, event);
    afterValue_ = true;
}

// Puts the comma before a member rather than after it, so no trailing comma has to be removed.
// List items pass a null name and get the comma alone.
void RecordLine::key(const char *name) {
    if (afterValue_) line_ += ',';
    if (name) {
        appendJsonString(line_, name);
        line_ += ':';
    }
    afterValue_ = true;
}

RecordLine &RecordLine::number(const char *name, long long value) {
    key(name);
    appendDecimal(line_, value);
    return *this;
}

RecordLine &RecordLine::unsignedNumber(const char *name, unsigned long long value) {
    key(name);
    appendDecimal(line_, value);
    return *this;
}

RecordLine &RecordLine::text(const char *name, const char *value) {
    key(name);
    appendJsonString(line_, value ? value : "");
    return *this;
}

RecordLine &RecordLine::boolean(const char *name, bool value) {
    key(name);
    line_ += value ? "true" : "false";
    return *this;
}

// Bytes a5 0f with zeroBytes 1 give "a50f00". The string is grown once and then filled by index.
RecordLine &RecordLine::hex(const char *name, const uint8_t *bytes, size_t count,
                            size_t zeroBytes) {
    static const char digits[] = "0123456789abcdef";
    key(name);
    line_ += '"';
    size_t at = line_.size();
    line_.resize(at + 2 * count);
    for (size_t i = 0; i < count; ++i) {
        line_[at + 2 * i] = digits[bytes[i] >> 4];
        line_[at + 2 * i + 1] = digits[bytes[i] & 15];
    }
    line_.append(2 * zeroBytes, '0');
    line_ += '"';
    return *this;
}

RecordLine &RecordLine::numberList(const char *name, const std::vector<uint32_t> &values) {
    beginList(name);
    for (uint32_t v : values) item(v);
    return endList();
}

RecordLine &RecordLine::begin(const char *name, char bracket) {
    key(name);
    line_ += bracket;
    // The first member inside a fresh bracket takes no comma; key had just set the flag for the
    // bracket itself.
    afterValue_ = false;
    return *this;
}

RecordLine &RecordLine::end(char bracket) {
    line_ += bracket;
    // The closed list or object counts as a value, even an empty one, so what follows it needs a
    // comma.
    afterValue_ = true;
    return *this;
}

const std::string &RecordLine::finish() {
    line_ += "}\n";
    return line_;
}

}  // namespace glowsim
