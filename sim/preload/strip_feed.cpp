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

struct StripFeed::Strip {
    Strip(const StripSpec &where, uint32_t length, const std::string &colourOrder)
        : spec(where),
          order(colourOrder),
          leds(length),
          chain(leds, order.c_str()),
          place(placeOf(spec)) {}

    bool onGpio() const { return spec.wires == StripSpec::Wires::gpio; }
    bool hasPins() const { return spec.dataPin >= 0 && spec.clockPin >= 0; }
    // A buffer gated by a CE line passes the clock and data only while the
    // line is asserted; a strip behind no gate takes all its bus clocks.
    bool takes(const SpiWires &wires) const {
        return !onGpio() && spec.bus == wires.bus &&
               (spec.gate < 0 || spec.gate == wires.assertedChipSelect);
    }

    StripSpec spec;  // a gpio strip's pins filled in once it has them
    const std::string order;
    const uint32_t leds;  // 0: it grows to what the wire feeds it
    LedChain chain;
    std::string place;
    uint32_t speedHz = 0;     // SPI: the rate of the bits it took last
    uint64_t lastEdgeNs = 0;  // GPIO: time of the last rising edge, 0 after a flush
    uint64_t lastPeriodPs = 0;
    bool reached = false;  // by the request now on the wires
};

StripFeed::StripFeed(const Scenario &scenario, RecordWriter &record)
    : record_(record), nullSpi_(scenario.nullSpi) {
    for (const StripSpec &spec : scenario.strips) {
        const uint32_t leds = spec.leds >= 0 ? uint32_t(spec.leds) : scenario.leds;
        const std::string &order = spec.order.empty() ? scenario.order : spec.order;
        strips_.push_back(std::unique_ptr<Strip>(new Strip(spec, leds, order)));
        Strip *strip = strips_.back().get();
        strip->chain.setFrameSink([this, strip](const StripFrame &f) { recordFrame(*strip, f); });
    }
}

StripFeed::~StripFeed() = default;

void StripFeed::beginRequest() {
    for (auto &strip : strips_) strip->reached = false;
}

// Bits that a strip does not take mean the program has moved on to another
// strip: the frame it sent this one is whole, and ends now, so that the
// record holds each strip's frames in the order the wires carried them.
void StripFeed::endFrameOfPassedStrip(Strip &strip) {
    if (strip.chain.pendingBits() != 0) strip.chain.flush();
}

std::vector<StripFeed::Strip *> StripFeed::stripsTaking(const SpiWires &wires) {
    std::vector<Strip *> taking;
    for (auto &strip : strips_) {
        if (!strip->takes(wires)) {
            endFrameOfPassedStrip(*strip);
            continue;
        }
        strip->reached = true;
        taking.push_back(strip.get());
    }
    return taking;
}

void StripFeed::shiftOut(const SpiWires &wires, const uint8_t *bytes, size_t count,
                         uint32_t speedHz) {
    if (nullSpi_ || count == 0) return;
    for (Strip *strip : stripsTaking(wires)) {
        strip->speedHz = speedHz;
        strip->chain.clockBytes(bytes, count, periodPsAt(speedHz));
    }
}

void StripFeed::shiftOutZeros(const SpiWires &wires, size_t count, uint32_t speedHz) {
    if (nullSpi_ || count == 0) return;
    for (Strip *strip : stripsTaking(wires)) {
        strip->speedHz = speedHz;
        strip->chain.clockZeroBytes(count, periodPsAt(speedHz));
    }
}

void StripFeed::recordStripsReached(RecordLine &line) const {
    line.beginList("strips");
    for (const auto &strip : strips_) {
        if (strip->reached) line.text(nullptr, strip->place.c_str());
    }
    line.endList();
}

void StripFeed::pinsBecameOutputs(uint32_t pins) {
    madeOutputs_ |= pins;
    for (auto &strip : strips_) {
        if (!strip->onGpio() || strip->hasPins()) continue;
        for (int pin = 0; pin < 32; ++pin) {
            if (!(pins & (1u << pin))) continue;
            if (strip->spec.dataPin < 0) {
                strip->spec.dataPin = pin;
            } else if (strip->spec.clockPin < 0 && pin != strip->spec.dataPin) {
                strip->spec.clockPin = pin;
            }
        }
        strip->place = placeOf(strip->spec);
    }
}

void StripFeed::pinLevelsChanged(uint32_t before, uint32_t now, uint64_t seq) {
    if (record_.tracing(tracePins)) {
        for (uint32_t rose = now & ~before; rose; rose &= rose - 1) {
            ++risingSincePause_[__builtin_ctz(rose)];
            pinsRose_ = true;
        }
    }
    const uint32_t rose = now & ~before;
    if (rose == 0) return;
    for (auto &strip : strips_) {
        if (strip->onGpio() && strip->hasPins() && (rose >> strip->spec.clockPin & 1)) {
            clockRisingEdge(*strip, (now >> strip->spec.dataPin) & 1, seq);
        } else if (strip->chain.pendingBits() != 0 && clocksAStrip(rose)) {
            endFrameOfPassedStrip(*strip);
        }
    }
}

bool StripFeed::clocksAStrip(uint32_t rose) const {
    for (const auto &strip : strips_) {
        if (strip->onGpio() && strip->hasPins() && (rose >> strip->spec.clockPin & 1)) return true;
    }
    return false;
}

// The GPIO wire has no rate of its own: each bit lasts as long as the program
// took from the previous rising edge.
void StripFeed::clockRisingEdge(Strip &strip, bool bit, uint64_t seq) {
    if (record_.tracing(tracePulses)) {
        RecordLine line("pulse");
        line.unsignedNumber("seq", seq).number("bit", bit ? 1 : 0);
        line.text("strip", strip.place.c_str());
        record_.emit(line);
    }
    uint64_t now = monotonicNs();
    uint64_t period = strip.lastEdgeNs ? (now - strip.lastEdgeNs) * 1000 : strip.lastPeriodPs;
    strip.lastEdgeNs = now;
    strip.lastPeriodPs = period;
    strip.chain.clockBit(bit, period);
}

void StripFeed::recordFrame(const Strip &strip, const StripFrame &frame) {
    if (!record_.tracing(traceFrames)) return;
    uint64_t speed = strip.speedHz;
    if (strip.onGpio()) speed = frame.wirePs ? frame.bits * 1000000000000ull / frame.wirePs : 0;
    RecordLine line("frame");
    line.unsignedNumber("n", frame.number).text("strip", strip.place.c_str());
    line.text("transport", strip.onGpio() ? "gpio" : "spi");
    line.text("order", strip.order.c_str()).unsignedNumber("strip_leds", strip.leds);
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

void StripFeed::flush() {
    for (auto &strip : strips_) {
        strip->chain.flush();
        strip->lastEdgeNs = 0;
    }
    recordPins();
}

// Recorded after the frames the pause ends: a burst of edges with no frame
// before it went to pins no strip is on.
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
    line.endList().beginList("strips");
    for (const auto &strip : strips_) {
        if (!strip->onGpio()) continue;
        line.beginList(nullptr)
            .number(nullptr, strip->spec.dataPin)
            .number(nullptr, strip->spec.clockPin)
            .endList();
    }
    line.endList();
    record_.emit(line);
    std::fill(std::begin(risingSincePause_), std::end(risingSincePause_), 0);
    pinsRose_ = false;
}

}  // namespace glowsim
