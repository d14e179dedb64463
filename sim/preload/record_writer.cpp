#include "record_writer.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>

#include "real.h"

namespace glowsim {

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

RecordWriter::RecordWriter(int fd, unsigned trace)
    : fd_(fd), trace_(fd >= 0 ? trace : 0), write_(GLOWSIM_REAL(write)) {}

void RecordWriter::emit(RecordLine &line) {
    if (fd_ < 0) return;
    ErrnoGuard keepErrno;
    const std::string &text = line.finish();
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = write_(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= size_t(n);
    }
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
    afterValue_ = false;
    return *this;
}

RecordLine &RecordLine::end(char bracket) {
    line_ += bracket;
    afterValue_ = true;
    return *this;
}

const std::string &RecordLine::finish() {
    line_ += "}\n";
    return line_;
}

}  // namespace glowsim
