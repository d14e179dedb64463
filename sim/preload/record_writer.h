// The writer of the simulator's record: one JSON object per line, written to
// the file or socket a scenario names, from which the tests and the glowsim
// runner read back every device call, register access, clock pulse and strip
// frame.
//
// Every line reaches the reader whole, whatever its length and however many
// processes write: each process of the program opens the file for itself and
// writes each line under an exclusive lock of it, or connects to the socket
// for a stream of its own. A child the program forks does the same again, and
// a program it execs opens its own, so neither a close of the program's nor
// an exec ends the record. On a socket each line goes as "<number> <JSON>",
// numbered from a counter that every process shares, so that the reader can
// put the streams back into the one order the lines were written in.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "faults.h"

namespace glowsim {

enum TraceFlag : unsigned {
    traceCalls = 1u << 0,
    traceSpi = 1u << 1,
    traceRegs = 1u << 2,
    tracePulses = 1u << 3,
    traceFrames = 1u << 4,
    tracePins = 1u << 5,
};

// Parses a comma list such as "calls,spi,frames"; false on an unknown word.
bool parseTraceList(const char *list, unsigned *flags);

// Where the record goes, as the scenario names it; the path is absolute.
struct RecordDestination {
    enum class Kind { none, file, socket };
    Kind kind = Kind::none;
    std::string path;
};

// The counter of a socket's lines lies in the file of the socket's name with
// this appended: 4 bytes, 0 at first, which the reader makes.
constexpr char recordSequenceSuffix[] = ".seq";

class RecordLine;

// Where record lines go, and which kinds of event go there. The descriptor
// is the simulator's own (files.h). The writes count as the "record" call of
// the fault list, whose "short" makes each write take half what is left.
class RecordWriter {
  public:
    // No destination, or one that cannot be opened: no record, and so nothing
    // is traced and no line formatted.
    RecordWriter(const RecordDestination &destination, unsigned trace, FaultList &faults);
    bool tracing(unsigned flag) const { return (trace_ & flag) != 0; }
    // Leaves errno as it was, so that a failed call can record itself and
    // still hand its error to the program.
    void emit(RecordLine &line);

    // In the child of a fork: a file description or stream of its own.
    void reopenInChild();
    // Before the program's dup2 or dup3 onto the record's descriptor.
    void moveAside();

  private:
    bool open();
    void stop();
    bool writeAll(iovec *pieces, int count);

    RecordDestination destination_;
    unsigned trace_;
    FaultList &faults_;
    int fd_ = -1;
    uint32_t *sequence_ = nullptr;  // the socket's shared counter, if it has one
};

// Builds one record line, its fields in the order given:
//   RecordLine("open").text("path", p).number("result", fd)
// Lists and objects nest; their members take a null key:
//   line.beginList("leds").beginList(nullptr).item(255).item(0).endList().endList()
//
// A small writer of our own rather than a JSON library: it runs inside every
// program the simulator watches, in the register tracer's signal handler too,
// and appends each field straight to the line's one buffer, with no document
// built first and nothing allocated per field. And it escapes a path byte by
// byte, so a path that is not UTF-8 still makes a valid line, where a library
// would refuse to write it (and abort, without exceptions) or replace bytes.
class RecordLine {
  public:
    explicit RecordLine(const char *event);
    RecordLine &number(const char *key, long long value);
    RecordLine &unsignedNumber(const char *key, unsigned long long value);
    RecordLine &text(const char *key, const char *value);
    RecordLine &boolean(const char *key, bool value);
    // Two lower-case hex digits per byte, then `zeroBytes` more bytes of zeros.
    RecordLine &hex(const char *key, const uint8_t *bytes, size_t count, size_t zeroBytes = 0);
    RecordLine &item(unsigned long long value) { return unsignedNumber(nullptr, value); }
    RecordLine &numberList(const char *key, const std::vector<uint32_t> &values);
    RecordLine &beginList(const char *key) { return begin(key, '['); }
    RecordLine &endList() { return end(']'); }
    RecordLine &beginObject(const char *key) { return begin(key, '{'); }
    RecordLine &endObject() { return end('}'); }
    const std::string &finish();

  private:
    void key(const char *name);
    RecordLine &begin(const char *key, char bracket);
    RecordLine &end(char bracket);
    std::string line_;
    bool afterValue_ = false;  // the next member needs a comma
};

}  // namespace glowsim
