// The record of a live run, as the program's processes write it: each one
// connects to glowsim's Unix socket for a stream of its own, and numbers its
// lines "<number> <JSON>" from a counter they all share
// (sim/preload/record_writer.h). Here the streams are put back into the one
// order of those numbers, so that the frames of several processes come in
// the order they reached the wire, every line whole.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace glowsim {

using LineSink = std::function<void(const std::string &line)>;

// The merging of the streams, apart from where they come from. A line
// without a number (or 0) has no place in the order and is handed on as it
// comes.
class RecordMerger {
  public:
    explicit RecordMerger(LineSink sink) : sink_(std::move(sink)) {}

    int openStream();  // the new stream's index
    void feed(int stream, const char *data, size_t count);
    void closeStream(int stream);

    // Hands on every line whose turn has come. A number that no open stream
    // can send any more (its process died between taking the number and
    // writing the line) is passed over; every stream there is must be open
    // by the time of the call, or a line of a stream not yet opened may be
    // passed over too.
    void deliver();
    // Every line left, in order: no stream sends more.
    void finish();

  private:
    struct Stream {
        std::string partial;
        uint64_t shown = 0;            // the highest number it has sent, or begun to
        bool sentAny = false;          // whether shown means anything yet
        bool partialNumbered = false;  // the partial line is line `shown`
        bool open = true;
    };

    void take(Stream &stream, std::string line);
    void place(uint64_t number, std::string line);
    uint64_t unwrapped(uint32_t number) const;
    uint64_t lowestStillPossible() const;

    LineSink sink_;
    std::vector<Stream> streams_;
    std::map<uint64_t, std::string> waiting_;
    uint64_t next_ = 1;
};

// The socket the streams come through, and its counter, in a directory of
// its own that goes with it.
class RecordServer {
  public:
    explicit RecordServer(LineSink sink) : merger_(std::move(sink)) {}
    ~RecordServer();
    RecordServer(const RecordServer &) = delete;
    RecordServer &operator=(const RecordServer &) = delete;

    bool open(std::string &error);
    // For GLOWSIM_RECORD_SOCKET.
    const std::string &socketPath() const { return socketPath_; }

    // Appends the descriptors to poll; `service` takes poll's answers for
    // them, from `first` on, reads what came and hands on the lines due.
    void addPollDescriptors(std::vector<pollfd> &fds) const;
    void service(const std::vector<pollfd> &fds, size_t first);
    bool streamsOpen() const { return !streams_.empty(); }
    // The program has ended and its streams are drained.
    void finish();

  private:
    std::vector<int> acceptWaiting();  // the new streams' descriptors
    // False once the stream has ended.
    bool readStream(int fd, int stream);

    RecordMerger merger_;
    std::string directory_, socketPath_, sequencePath_;
    int listener_ = -1;
    std::map<int, int> streams_;  // descriptor -> the merger's stream
};

}  // namespace glowsim
