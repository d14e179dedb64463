#include "record_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

namespace glowsim {

namespace {

using Json = nlohmann::json;

// The record is read leniently: a field that is missing or of another type
// reads as its fallback, so that a record from an older or newer preload still
// shows what it can. Only these accessors touch a parsed line, and none of them
// throws, whatever the line held.

const Json &nullJson() {
    static const Json value;
    return value;
}

const Json &field(const Json &object, const char *key) {
    if (!object.is_object()) return nullJson();
    auto it = object.find(key);
    return it == object.end() ? nullJson() : *it;
}

// An array's elements or an object's values; nothing for anything else, which
// a range-for over a Json would visit as a one-element range.
const Json &items(const Json &value) {
    static const Json none = Json::array();
    return value.is_array() || value.is_object() ? value : none;
}

// Integers are what the record holds, read exactly (addresses and counts run
// past 2^53); a fraction or an out-of-range number saturates rather than wraps.
int64_t asInt(const Json &value, int64_t fallback = 0) {
    constexpr int64_t most = std::numeric_limits<int64_t>::max();
    constexpr int64_t least = std::numeric_limits<int64_t>::min();
    switch (value.type()) {
        case Json::value_t::number_integer:
            return value.get<int64_t>();
        case Json::value_t::number_unsigned: {
            uint64_t u = value.get<uint64_t>();
            return u > uint64_t(most) ? most : int64_t(u);
        }
        case Json::value_t::number_float: {
            double d = value.get<double>();
            if (d >= 9223372036854775807.0) return most;
            if (d <= -9223372036854775808.0) return least;
            return int64_t(d);
        }
        case Json::value_t::boolean:
            return value.get<bool>() ? 1 : 0;
        default:
            return fallback;
    }
}

bool asBool(const Json &value, bool fallback = false) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return asInt(value) != 0;
    return fallback;
}

const std::string &asString(const Json &value) {
    static const std::string empty;
    return value.is_string() ? value.get_ref<const std::string &>() : empty;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::vector<uint8_t> decodeHex(const std::string &hex) {
    std::vector<uint8_t> bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) break;
        bytes.push_back(uint8_t(hi << 4 | lo));
    }
    return bytes;
}

uint8_t clampByte(int64_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

std::vector<uint32_t> readIndexes(const Json &array) {
    std::vector<uint32_t> out;
    for (const Json &v : items(array)) out.push_back(uint32_t(asInt(v)));
    return out;
}

// [r, g, b, brightness]; a short entry keeps the defaults of what it lacks.
Led readLed(const Json &entry) {
    int64_t fields[4] = {0, 0, 0, 31};
    size_t n = 0;
    for (const Json &v : items(entry)) {
        if (n == 4) break;
        fields[n++] = asInt(v);
    }
    Led l;
    l.r = clampByte(fields[0]);
    l.g = clampByte(fields[1]);
    l.b = clampByte(fields[2]);
    l.brightness = uint8_t(fields[3] & 0x1F);
    return l;
}

Frame readFrame(const Json &ev) {
    Frame f;
    f.number = uint64_t(asInt(field(ev, "n")));
    f.strip = asString(field(ev, "strip"));
    f.transport = asString(field(ev, "transport"));
    f.order = asString(field(ev, "order"));
    f.stripLeds = size_t(std::max<int64_t>(asInt(field(ev, "strip_leds")), 0));
    f.bits = uint64_t(asInt(field(ev, "bits")));
    f.wireNs = uint64_t(asInt(field(ev, "wire_ns")));
    f.speedHz = uint64_t(asInt(field(ev, "speed_hz")));
    f.sentLeds = asInt(field(ev, "sent_leds"), -1);
    for (const Json &led : items(field(ev, "leds"))) f.leds.push_back(readLed(led));
    f.latched = readIndexes(field(ev, "latched"));
    f.malformed = readIndexes(field(ev, "malformed"));
    f.cutShort = asBool(field(ev, "cut_short"));
    return f;
}

PinActivity readPins(const Json &ev) {
    PinActivity a;
    auto pinOf = [](const Json &v) {
        int64_t pin = asInt(v, -1);
        return pin >= 0 && pin < PinActivity::pins ? int(pin) : -1;
    };
    for (const Json &v : items(field(ev, "outputs")))
        if (pinOf(v) >= 0) a.outputs |= 1u << pinOf(v);
    for (const Json &pair : items(field(ev, "rising")))
        if (pair.is_array() && pair.size() == 2 && pinOf(pair[0]) >= 0)
            a.rising[pinOf(pair[0])] = uint64_t(asInt(pair[1]));
    for (const Json &strip : items(field(ev, "strips")))
        if (strip.is_array() && strip.size() == 2)
            a.strips.emplace_back(pinOf(strip[0]), pinOf(strip[1]));
    // A record made before several strips: the one strip's pins.
    const Json &strip = field(ev, "strip");
    if (strip.is_array() && strip.size() == 2)
        a.strips.emplace_back(pinOf(strip[0]), pinOf(strip[1]));
    return a;
}

SpiRequest readRequest(const Json &ev) {
    SpiRequest r;
    r.device = asString(field(ev, "device"));
    r.bus = int(asInt(field(ev, "bus"), -1));
    r.chipSelect = int(asInt(field(ev, "ce"), -1));
    const Json &strips = field(ev, "strips");
    r.stripsKnown = strips.is_array();
    for (const Json &s : items(strips))
        if (s.is_string()) r.strips.push_back(asString(s));
    return r;
}

// An int, or false for anything else: a status beyond an int's range is no
// status a process could have left.
bool asStatus(const Json &value, int *status) {
    if (!value.is_number_integer() && !value.is_number_unsigned()) return false;
    int64_t v = asInt(value);
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
    *status = int(v);
    return true;
}

// glowsim's line of how the program ended, from the status waitpid gave.
bool readWaited(const Json &ev, ProgramEnd *end) {
    int status;
    if (!asStatus(field(ev, "status"), &status)) return false;
    *end = ProgramEnd::fromWaitStatus(status);
    return end->kind != ProgramEnd::Kind::unknown;
}

bool isSpidevPath(const std::string &path) { return path.compare(0, 11, "/dev/spidev") == 0; }

bool onSpiDevice(const Json &ev) {
    const Json &device = field(ev, "device");
    // A record made before the field: its writes were the SPI device's.
    return !device.is_string() || isSpidevPath(asString(device));
}

}  // namespace

void RecordDecoder::countRequest(const SpiRequest &request, bool message) {
    auto count = [message](Requests &r) { ++(message ? r.messages : r.writes); };
    if (!request.stripsKnown) count(requests_[""]);
    for (const std::string &strip : request.strips) count(requests_[strip]);
}

void RecordDecoder::feed(const char *data, size_t count) {
    const char *end = data + count;
    while (data < end) {
        const char *nl = static_cast<const char *>(std::memchr(data, '\n', size_t(end - data)));
        if (!nl) {
            pending_.append(data, end);
            return;
        }
        pending_.append(data, nl);
        decodeLine(pending_);
        pending_.clear();
        data = nl + 1;
    }
}

void RecordDecoder::finish() {
    if (!pending_.empty()) decodeLine(pending_);
    pending_.clear();
}

void RecordDecoder::decodeLine(const std::string &line) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;
    const Json ev = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!ev.is_object()) {  // a failed parse included
        if (unreadable_++ == 0) firstUnreadable_ = line.substr(0, 120);
        return;
    }
    const std::string &kind = asString(field(ev, "ev"));
    if (kind == "frame") {
        Frame frame = readFrame(ev);
        Requests &own = requests_[frame.strip], &unplaced = requests_[""];
        frame.messages = own.messages + (frame.strip.empty() ? 0 : unplaced.messages);
        frame.writes = own.writes + (frame.strip.empty() ? 0 : unplaced.writes);
        own = unplaced = Requests();
        handler_.frame(frame);
    } else if (kind == "pulse") {
        handler_.pulse(asInt(field(ev, "bit")) != 0);
    } else if (kind == "message") {
        // A refused request put nothing on the wire.
        if (asInt(field(ev, "result"), -1) < 0) return;
        SpiRequest request = readRequest(ev);
        countRequest(request, true);
        handler_.spiRequest(request);
        for (const Json &t : items(field(ev, "transfers"))) {
            std::vector<uint8_t> tx = decodeHex(asString(field(t, "tx")));
            // A record made before rate_hz has the program's own field.
            uint64_t hz = uint64_t(asInt(field(t, "rate_hz"), asInt(field(t, "speed_hz"))));
            handler_.spiBytes(tx.data(), tx.size(), hz);
        }
    } else if (kind == "write") {
        int64_t written = asInt(field(ev, "result"), -1);
        if (written <= 0 || !onSpiDevice(ev)) return;
        std::vector<uint8_t> tx = decodeHex(asString(field(ev, "tx")));
        if (tx.size() > size_t(written)) tx.resize(size_t(written));
        SpiRequest request = readRequest(ev);
        countRequest(request, false);
        handler_.spiRequest(request);
        handler_.spiBytes(tx.data(), tx.size(), uint64_t(asInt(field(ev, "rate_hz"))));
    } else if (kind == "pins") {
        handler_.pins(readPins(ev));
    } else if (kind == "open" || kind == "openat") {
        const std::string &path = asString(field(ev, "path"));
        if (asInt(field(ev, "errno")) == ENOENT && isSpidevPath(path))
            handler_.missingSpiDevice(path);
    } else if (kind == "exit") {
        int status;
        if (asStatus(field(ev, "status"), &status)) handler_.exited(status);
    } else if (kind == "waitpid") {
        ProgramEnd end;
        if (readWaited(ev, &end)) handler_.waited(end);
    } else if (kind == "kernel") {
        handler_.kernelLog(asString(field(ev, "text")));
    } else if (kind == "error") {
        handler_.boardError(asString(field(ev, "kind")), asString(field(ev, "text")));
    }
}

}  // namespace glowsim
