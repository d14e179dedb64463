#include "strip_feed.h"

#include <time.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace glowsim {

namespace {

uint64_t monotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

uint64_t periodPsAt(uint32_t speedHz) { return speedHz ? 1000000000000ull / speedHz : 0; }

}  // namespace

StripFeed::StripFeed(const Scenario &scenario, RecordWriter &record)
    : record_(record),
      chain_(scenario.leds, scenario.order.c_str()),
      order_(scenario.order),
      nullSpi_(scenario.nullSpi),
      dataPin_(scenario.dataPin),
      clockPin_(scenario.clockPin) {
    chain_.setFrameSink([this](const StripFrame &f) { recordFrame(f); });
}

void StripFeed::shiftOut(const uint8_t *bytes, size_t count, uint32_t speedHz) {
    if (nullSpi_ || count == 0) return;
    beginFeed("spi", speedHz);
    chain_.clockBytes(bytes, count, periodPsAt(speedHz));
}

void StripFeed::shiftOutZeros(size_t count, uint32_t speedHz) {
    if (nullSpi_ || count == 0) return;
    beginFeed("spi", speedHz);
    chain_.clockZeroBytes(count, periodPsAt(speedHz));
}

void StripFeed::beginFeed(const char *transport, uint32_t speedHz) {
    feeding_ = transport;
    feedSpeedHz_ = speedHz;
    if (chain_.pendingBits() == 0) frameTransport_ = transport;
}

void StripFeed::pinsBecameOutputs(uint32_t pins) {
    madeOutputs_ |= pins;
    for (int pin = 0; pin < 32; ++pin) {
        if (!(pins & (1u << pin))) continue;
        if (dataPin_ < 0) {
            dataPin_ = pin;
        } else if (clockPin_ < 0 && pin != dataPin_) {
            clockPin_ = pin;
        }
    }
}

void StripFeed::pinLevelsChanged(uint32_t before, uint32_t now, uint64_t seq) {
    if (record_.tracing(tracePins)) {
        for (uint32_t rose = now & ~before; rose; rose &= rose - 1) {
            ++risingSincePause_[__builtin_ctz(rose)];
            pinsRose_ = true;
        }
    }
    if (clockPin_ < 0 || dataPin_ < 0) return;
    uint32_t clock = 1u << clockPin_;
    if ((now & clock) && !(before & clock)) clockRisingEdge((now >> dataPin_) & 1, seq);
}

// The GPIO wire has no rate of its own: each bit lasts as long as the program
// took from the previous rising edge.
void StripFeed::clockRisingEdge(bool bit, uint64_t seq) {
    if (record_.tracing(tracePulses)) {
        RecordLine line("pulse");
        line.unsignedNumber("seq", seq).number("bit", bit ? 1 : 0);
        record_.emit(line);
    }
    uint64_t now = monotonicNs();
    uint64_t period = lastEdgeNs_ ? (now - lastEdgeNs_) * 1000 : lastPeriodPs_;
    lastEdgeNs_ = now;
    lastPeriodPs_ = period;
    beginFeed("gpio", 0);
    chain_.clockBit(bit, period);
}

void StripFeed::recordFrame(const StripFrame &frame) {
    if (record_.tracing(traceFrames)) {
        uint64_t speed = feedSpeedHz_;
        if (std::strcmp(frameTransport_, "gpio") == 0) {
            speed = frame.wirePs ? frame.bits * 1000000000000ull / frame.wirePs : 0;
        }
        RecordLine line("frame");
        line.unsignedNumber("n", frame.number).text("transport", frameTransport_);
        line.text("order", order_.c_str());
        line.unsignedNumber("bits", frame.bits).unsignedNumber("wire_ns", frame.wirePs / 1000);
        line.unsignedNumber("speed_hz", speed).unsignedNumber("sent_leds", frame.sentLeds);
        line.beginList("leds");
        for (const LedColour &c : frame.leds) {
            line.beginList(nullptr).item(c.r).item(c.g).item(c.b).item(c.brightness).endList();
        }
        line.endList().numberList("latched", frame.latched);
        line.numberList("malformed", frame.malformed);
        line.boolean("cut_short", frame.cutShort);
        record_.emit(line);
    }
    frameTransport_ = feeding_;
}

void StripFeed::flush() {
    chain_.flush();
    lastEdgeNs_ = 0;
    recordPins();
}

// Recorded after the frame the pause ends: a burst of edges with no frame
// before it went to pins the strip is not on.
void StripFeed::recordPins() {
    if (!pinsRose_) return;
    RecordLine line("pins");
    line.beginList("outputs");
    for (int pin = 0; pin < 32; ++pin)
        if (madeOutputs_ >> pin & 1) line.item(unsigned(pin));
    line.endList().beginList("rising");
    for (int pin = 0; pin < 32; ++pin)
        if (risingSincePause_[pin])
            line.beginList(nullptr).item(unsigned(pin)).item(risingSincePause_[pin]).endList();
    line.endList()
        .beginList("strip")
        .number(nullptr, dataPin_)
        .number(nullptr, clockPin_)
        .endList();
    record_.emit(line);
    std::fill(std::begin(risingSincePause_), std::end(risingSincePause_), 0);
    pinsRose_ = false;
}

}  // namespace glowsim
