// The writer of the simulator's record: one JSON object per line, written to
// the file or descriptor a scenario names, so that tests can read back every
// device call, register access, clock pulse and strip frame.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace glowsim {

enum TraceFlag : unsigned {
    traceCalls = 1u << 0,
    traceSpi = 1u << 1,
    traceRegs = 1u << 2,
    tracePulses = 1u << 3,
    traceFrames = 1u << 4,
};

// Parses a comma list such as "calls,spi,frames"; false on an unknown word.
bool parseTraceList(const char *list, unsigned *flags);

// Where record lines go. Writes go through the real write(), never through
// the simulator's own wrapper.
class RecordSink {
  public:
    void openFromEnvironment();
    bool enabled() const { return fd_ >= 0; }
    void writeLine(const std::string &line);

  private:
    int fd_ = -1;
    // Looked up when the sink opens: its first use may be in a signal handler.
    ssize_t (*write_)(int, const void *, size_t) = nullptr;
};

// Builds one record line: RecordLine("open").text("path", p).number("result", fd)
class RecordLine {
  public:
    explicit RecordLine(const char *event);
    RecordLine &number(const char *key, long long value);
    RecordLine &unsignedNumber(const char *key, unsigned long long value);
    RecordLine &text(const char *key, const char *value);
    RecordLine &boolean(const char *key, bool value);
    RecordLine &hex(const char *key, const uint8_t *bytes, size_t count);
    RecordLine &raw(const char *key, const std::string &json);  // already JSON
    const std::string &finish();

  private:
    void key(const char *name);
    std::string line_;
};

void appendJsonString(std::string &out, const char *value);
// Two lower-case hex digits per byte, without quotes.
void appendHexBytes(std::string &out, const uint8_t *bytes, size_t count);

}  // namespace glowsim
