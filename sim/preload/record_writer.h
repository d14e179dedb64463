// The writer of the simulator's record: one JSON object per line, written to
// the file or descriptor a scenario names, from which the tests and the
// glowsim runner read back every device call, register access, clock pulse
// and strip frame.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

class RecordLine;

// Where record lines go, and which kinds of event go there. Writes go through
// the real write(), never through the simulator's own wrapper.
class RecordWriter {
  public:
    // `fd` -1: no record, and so nothing is traced and no line formatted.
    RecordWriter(int fd, unsigned trace);
    bool tracing(unsigned flag) const { return (trace_ & flag) != 0; }
    // Leaves errno as it was, so that a failed call can record itself and
    // still hand its error to the program.
    void emit(RecordLine &line);

  private:
    int fd_;
    unsigned trace_;
    // Looked up at once: the first line may be written in a signal handler.
    ssize_t (*write_)(int, const void *, size_t);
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
