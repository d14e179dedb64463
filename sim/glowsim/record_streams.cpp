/*
 * Merges the record lines of several processes, which arrive over separate Unix-socket
 * connections, into one sequence by number. RecordServer reads the descriptors and passes raw
 * bytes to RecordMerger::feed, which cuts them into lines; numbered ones wait in waiting_ until
 * deliver moves next_ up to them, others go to sink_ at once. How far deliver may move depends on
 * what each open stream has shown, so service accepts and reads before it delivers. open must
 * succeed before polling starts, and finish drains what remains.
 */
#include "record_streams.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace glowsim {

// ------------------------------------------------------------- the merger

int RecordMerger::openStream() {
    // An index stays valid for good, since closeStream only clears the open flag and nothing
    // shrinks streams_.
    streams_.emplace_back();
    return int(streams_.size() - 1);
}

// Input may be cut anywhere, so an unfinished line stays in partial for the next call. Fed "12 {"
// and then "}\n", the first call already raises shown to 12 and the second hands "12 {}" to take.
void RecordMerger::feed(int index, const char *data, size_t count) {
    Stream &stream = streams_[size_t(index)];
    const char *end = data + count;
    while (data < end) {
        const char *newline =
            static_cast<const char *>(std::memchr(data, '\n', size_t(end - data)));
        if (!newline) {
            stream.partial.append(data, end);
            break;
        }
        stream.partial.append(data, newline);
        take(stream, std::move(stream.partial));
        // A moved-from string has no promised content, so it is emptied before the next line is
        // gathered in it.
        stream.partial.clear();
        stream.partialNumbered = false;
        data = newline + 1;
    }
    // A line begun: its number is known once the space after it has come.
    if (!stream.partial.empty() && !stream.partialNumbered) {
        size_t space = stream.partial.find(' ');
        if (space != std::string::npos && space > 0) {
            uint32_t number = uint32_t(std::strtoul(stream.partial.c_str(), nullptr, 10));
            if (number != 0) {
                stream.shown = std::max(stream.shown, unwrapped(number));
                stream.sentAny = true;
                // From here lowestStillPossible can't rise above this number, so deliver waits for
                // the rest of the line instead of passing it over.
                stream.partialNumbered = true;
            }
        }
    }
}

void RecordMerger::closeStream(int index) {
    Stream &stream = streams_[size_t(index)];
    // A process killed in the middle of a line leaves it cut; the reader
    // counts it as unreadable.
    if (!stream.partial.empty()) take(stream, std::move(stream.partial));
    stream.partial.clear();
    stream.partialNumbered = false;
    stream.open = false;
}

// The counter wraps at 2^32: a number stands for the one nearest the next due.
uint64_t RecordMerger::unwrapped(uint32_t number) const {
    // The 32-bit difference, read as signed, is the shortest way from next_. With next_ at
    // 4294967295, number 2 differs by 3 and becomes 4294967298; with next_ at 8, number 5 differs
    // by -3 and stays 5, which place treats as late.
    return next_ + uint64_t(int64_t(int32_t(number - uint32_t(next_))));
}

void RecordMerger::take(Stream &stream, std::string line) {
    size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    // Digits without a space after them are no line number, so such a line goes out whole.
    if (digits == 0 || digits >= line.size() || line[digits] != ' ') {
        sink_(line);
        return;
    }
    uint32_t number = uint32_t(std::strtoul(line.c_str(), nullptr, 10));
    line.erase(0, digits + 1);
    if (number == 0) {
        sink_(line);
        return;
    }
    uint64_t at = unwrapped(number);
    stream.shown = std::max(stream.shown, at);
    stream.sentAny = true;
    place(at, std::move(line));
}

void RecordMerger::place(uint64_t number, std::string line) {
    // Late, after its number was passed over: better late than lost.
    if (number < next_) {
        sink_(line);
        return;
    }
    // emplace keeps the line already waiting if the same number comes twice.
    waiting_.emplace(number, std::move(line));
}

// The lowest number an open stream may still send: each sends its lines in
// the order of their numbers, so one that has sent n sends nothing below it.
uint64_t RecordMerger::lowestStillPossible() const {
    // With no stream open the maximum stands, and deliver can go straight to the first waiting
    // line.
    uint64_t lowest = std::numeric_limits<uint64_t>::max();
    for (const Stream &s : streams_) {
        if (!s.open) continue;
        // 0 is below any value of next_, so a stream that has sent nothing yet stops deliver from
        // skipping numbers.
        uint64_t from = !s.sentAny ? 0 : s.partialNumbered ? s.shown : s.shown + 1;
        lowest = std::min(lowest, from);
    }
    return lowest;
}

void RecordMerger::deliver() {
    for (;;) {
        while (!waiting_.empty() && waiting_.begin()->first == next_) {
            sink_(waiting_.begin()->second);
            waiting_.erase(waiting_.begin());
            ++next_;
        }
        if (waiting_.empty()) return;
        uint64_t possible = lowestStillPossible();
        if (possible <= next_) return;
        next_ = std::min(possible, waiting_.begin()->first);
    }
}

void RecordMerger::finish() {
    // Closing comes first, so that a last line without its newline takes its place among the
    // waiting ones.
    for (size_t i = 0; i < streams_.size(); ++i)
        if (streams_[i].open) closeStream(int(i));
    for (auto &entry : waiting_) sink_(entry.second);
    if (!waiting_.empty()) next_ = waiting_.rbegin()->first + 1;
    waiting_.clear();
}

// ------------------------------------------------------------- the socket

RecordServer::~RecordServer() {
    for (const auto &stream : streams_) ::close(stream.first);
    if (listener_ >= 0) ::close(listener_);
    if (!socketPath_.empty()) unlink(socketPath_.c_str());
    if (!sequencePath_.empty()) unlink(sequencePath_.c_str());
    // rmdir removes only an empty directory, so the socket and the counter file have to go before
    // it.
    if (!directory_.empty()) rmdir(directory_.c_str());
}

bool RecordServer::open(std::string &error) {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/glowsim-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    // mkdtemp writes the final name over the X's, so it needs a writable, zero-terminated buffer.
    name.push_back('\0');
    if (!mkdtemp(name.data())) {
        error = "can't make a directory for the record in " + pattern + ": " + std::strerror(errno);
        return false;
    }
    directory_ = name.data();
    std::string socketPath = directory_ + "/record";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that exactly fills sun_path is refused too, as its closing zero would not fit.
    if (socketPath.size() >= sizeof address.sun_path) {
        error = "the record's socket would be " + socketPath + ", too long a path (set TMPDIR)";
        return false;
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // The counter the processes number their lines from: 4 bytes of 0.
    std::string sequencePath = socketPath + ".seq";
    int counter = ::open(sequencePath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (counter < 0 || ftruncate(counter, 4) != 0) {
        error = "can't make " + sequencePath + ": " + std::strerror(errno);
        if (counter >= 0) ::close(counter);
        return false;
    }
    ::close(counter);
    sequencePath_ = sequencePath;
    // Non-blocking, so that acceptWaiting can take connections until none is left without stalling
    // the caller.
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0 ||
        bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        error = "can't make the record's socket " + socketPath + ": " + std::strerror(errno);
        return false;
    }
    // Set only after bind has succeeded, so the destructor doesn't unlink a socket that was not
    // made.
    socketPath_ = socketPath;
    if (listen(listener_, SOMAXCONN) != 0) {
        error = "can't listen on " + socketPath + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// The listener goes first and the streams after it; service counts on this order.
void RecordServer::addPollDescriptors(std::vector<pollfd> &fds) const {
    fds.push_back({listener_, POLLIN, 0});
    for (const auto &stream : streams_) fds.push_back({stream.first, POLLIN, 0});
}

std::vector<int> RecordServer::acceptWaiting() {
    std::vector<int> accepted;
    for (;;) {
        int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return accepted;
        }
        streams_[fd] = merger_.openStream();
        accepted.push_back(fd);
    }
}

// Reads until the descriptor has nothing more for now. End of file and errors other than EINTR or
// EAGAIN both close the merger's stream; closing the descriptor is left to the caller.
bool RecordServer::readStream(int fd, int stream) {
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            merger_.feed(stream, buf, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        merger_.closeStream(stream);
        return false;
    }
}

void RecordServer::service(const std::vector<pollfd> &fds, size_t first) {
    // A stream new since the poll is read at once too: the program may have
    // written its record and then its output, which comes next.
    std::vector<int> due;
    // The entry at first is the listener, which needs no check here because acceptWaiting tries it
    // anyway.
    for (size_t i = first + 1; i < fds.size(); ++i)
        if (fds[i].revents) due.push_back(fds[i].fd);
    // Accepting before the loop closes anything keeps a new connection from getting a descriptor
    // number that is still listed in due.
    for (int fd : acceptWaiting()) due.push_back(fd);
    for (int fd : due) {
        auto it = streams_.find(fd);
        if (it == streams_.end() || readStream(it->first, it->second)) continue;
        ::close(it->first);
        streams_.erase(it);
    }
    // Again, so that every stream whose process has a number is open before
    // the merger judges which numbers can still come.
    acceptWaiting();
    // A stream accepted just now has not been read, so it holds back gaps until a later call reads
    // it.
    merger_.deliver();
}

void RecordServer::finish() {
    acceptWaiting();
    for (auto it = streams_.begin(); it != streams_.end();) {
        // The result doesn't matter: a stream still open at the other end is closed by
        // merger_.finish.
        readStream(it->first, it->second);
        ::close(it->first);
        it = streams_.erase(it);
    }
    merger_.finish();
}

}  // namespace glowsim
