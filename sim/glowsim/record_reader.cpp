#include "record_reader.h"

#include <cstring>

#include "json.h"

namespace glowsim {

namespace {

constexpr int64_t spiIocWrMaxSpeedHz = 0x40046B04;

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

std::vector<uint32_t> readIndexes(const JsonValue &array) {
    std::vector<uint32_t> out;
    out.reserve(array.items().size());
    for (const JsonValue &v : array.items()) out.push_back(uint32_t(v.asInt()));
    return out;
}

Frame readFrame(const JsonValue &ev) {
    Frame f;
    f.number = uint64_t(ev["n"].asInt());
    f.transport = ev["transport"].asString();
    f.bits = uint64_t(ev["bits"].asInt());
    f.wireNs = uint64_t(ev["wire_ns"].asInt());
    f.speedHz = uint64_t(ev["speed_hz"].asInt());
    for (const JsonValue &led : ev["leds"].items()) {
        const auto &c = led.items();
        Led l;
        if (c.size() > 0) l.r = clampByte(c[0].asInt());
        if (c.size() > 1) l.g = clampByte(c[1].asInt());
        if (c.size() > 2) l.b = clampByte(c[2].asInt());
        if (c.size() > 3) l.brightness = uint8_t(c[3].asInt() & 0x1F);
        f.leds.push_back(l);
    }
    f.latched = readIndexes(ev["latched"]);
    f.malformed = readIndexes(ev["malformed"]);
    f.cutShort = ev["cut_short"].asBool();
    return f;
}

}  // namespace

Led shownLight(const Led &led) {
    auto scale = [&](uint8_t v) { return uint8_t((unsigned(v) * led.brightness + 15) / 31); };
    Led out;
    out.r = scale(led.r);
    out.g = scale(led.g);
    out.b = scale(led.b);
    out.brightness = 31;
    return out;
}

RecordDecoder::RecordDecoder(RecordHandler &handler, uint64_t deviceMaxHz)
    : handler_(handler), deviceMaxHz_(deviceMaxHz) {}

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
    JsonValue ev;
    if (!parseJson(line, ev) || !ev.isObject()) {
        if (unreadable_++ == 0) firstUnreadable_ = line.substr(0, 120);
        return;
    }
    const std::string &kind = ev["ev"].asString();
    if (kind == "frame") {
        Frame frame = readFrame(ev);
        frame.messages = messages_;
        frame.writes = writes_;
        messages_ = writes_ = 0;
        handler_.frame(frame);
    } else if (kind == "pulse") {
        handler_.pulse(ev["bit"].asInt() != 0);
    } else if (kind == "open" || kind == "openat") {
        if (ev["result"].asInt(-1) >= 0 &&
            ev["path"].asString().find("spidev") != std::string::npos)
            spiRateByFd_[ev["result"].asInt()] = deviceMaxHz_;
    } else if (kind == "ioctl") {
        bool setsRate = ev["name"].asString() == "WR_MAX_SPEED_HZ" ||
                        ev["request"].asInt() == spiIocWrMaxSpeedHz;
        if (setsRate && ev["result"].asInt(-1) == 0)
            spiRateByFd_[ev["fd"].asInt()] = uint64_t(ev["value"].asInt());
    } else if (kind == "message") {
        // A refused request put nothing on the wire.
        if (ev["result"].asInt(-1) < 0) return;
        uint64_t fdRate = deviceMaxHz_;
        auto it = spiRateByFd_.find(ev["fd"].asInt());
        if (it != spiRateByFd_.end()) fdRate = it->second;
        ++messages_;
        handler_.spiRequest();
        for (const JsonValue &t : ev["transfers"].items()) {
            std::vector<uint8_t> tx = decodeHex(t["tx"].asString());
            uint64_t hz = uint64_t(t["speed_hz"].asInt());
            handler_.spiBytes(tx.data(), tx.size(), hz ? hz : fdRate);
        }
    } else if (kind == "write") {
        int64_t written = ev["result"].asInt(-1);
        if (written <= 0) return;
        auto it = spiRateByFd_.find(ev["fd"].asInt());
        if (it == spiRateByFd_.end()) return;  // a write to something other than the SPI device
        std::vector<uint8_t> tx = decodeHex(ev["tx"].asString());
        if (tx.size() > size_t(written)) tx.resize(size_t(written));
        ++writes_;
        handler_.spiRequest();
        handler_.spiBytes(tx.data(), tx.size(), it->second);
    } else if (kind == "exit") {
        handler_.exited(int(ev["status"].asInt()));
    } else if (kind == "close") {
        spiRateByFd_.erase(ev["fd"].asInt());
    }
}

}  // namespace glowsim
