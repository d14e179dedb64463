#include "led_chain.h"

#include <algorithm>
#include <cstring>

namespace glowsim {

namespace {

constexpr uint8_t resetZeros = 32;
constexpr uint32_t ledFrameBits = 32;
constexpr uint64_t maxPendingBits = 1 << 16;

int colourIndex(char c) {
    switch (c) {
        case 'r':
            return 0;
        case 'g':
            return 1;
        case 'b':
            return 2;
        default:
            return -1;
    }
}

}  // namespace

bool LedChain::validOrder(const char *order) {
    if (order == nullptr || std::strlen(order) != 3) return false;
    bool seen[3] = {false, false, false};
    for (int i = 0; i < 3; ++i) {
        int c = colourIndex(order[i]);
        if (c < 0 || seen[c]) return false;
        seen[c] = true;
    }
    return true;
}

LedChain::LedChain(uint32_t length, const char *order) : leds_(length), grows_(length == 0) {
    if (!validOrder(order)) order = defaultOrder;
    for (int i = 0; i < 3; ++i) colourSlot_[i] = static_cast<uint8_t>(colourIndex(order[i]));
}

std::vector<LedColour> LedChain::shown() {
    advanceChain();
    std::vector<LedColour> colours;
    colours.reserve(leds_.size());
    for (const Led &led : leds_) colours.push_back(led.colour);
    return colours;
}

void LedChain::latch(uint32_t index) {
    Led &led = leds_[index];
    uint32_t word = led.shift;
    uint8_t channel[3];
    for (int i = 0; i < 3; ++i) channel[colourSlot_[i]] = uint8_t(word >> (16 - 8 * i));
    led.colour.r = channel[0];
    led.colour.g = channel[1];
    led.colour.b = channel[2];
    led.colour.brightness = uint8_t((word >> 24) & 0x1F);
    uint64_t pending = frameNumber_ + 1;
    if (led.latchedInFrame != pending) {
        led.latchedInFrame = pending;
        frame_.latched.push_back(index);
        if ((word >> 29) != 7) frame_.malformed.push_back(index);
    }
}

bool LedChain::bitAt(uint64_t at) const {
    uint64_t i = at - base_;
    return (stream_[i >> 6] >> (i & 63)) & 1;
}

void LedChain::clearBit(uint64_t at) {
    uint64_t i = at - base_;
    stream_[i >> 6] &= ~(uint64_t(1) << (i & 63));
}

// The index of the first 1 in [from, to), or `to`.
uint64_t LedChain::nextOne(uint64_t from, uint64_t to) const {
    if (from >= to) return to;
    uint64_t i = from - base_;
    uint64_t w = i >> 6;
    uint64_t word = stream_[w] & (~uint64_t(0) << (i & 63));
    while (true) {
        if (word) {
            uint64_t at = base_ + (w << 6) + uint64_t(__builtin_ctzll(word));
            return at < to ? at : to;
        }
        if (base_ + ((w + 1) << 6) >= to) return to;
        word = stream_[++w];
    }
}

// 64 bits of the stream from `at` on, in order from bit 0; bits past the end
// of the stream read as 0.
uint64_t LedChain::chunkAt(uint64_t at) const {
    uint64_t i = at - base_;
    uint64_t w = i >> 6;
    unsigned shift = unsigned(i & 63);
    uint64_t low = w < stream_.size() ? stream_[w] >> shift : 0;
    if (shift == 0 || w + 1 >= stream_.size()) return low;
    return low | (stream_[w + 1] << (64 - shift));
}

// Forwarded bits stay as they are, so a forwarding LED only looks for the run
// of zeros that arms it, 64 bits at a time. Returns where it stopped: `to`,
// or right after the zero that armed it.
uint64_t LedChain::forwardUntilArmed(Led &led, uint64_t at, uint64_t to) {
    while (at < to) {
        unsigned n = to - at < 64 ? unsigned(to - at) : 64;
        uint64_t bits = chunkAt(at);
        if (n < 64) bits &= (uint64_t(1) << n) - 1;
        unsigned armsAfter = resetZeros - led.zeros;
        unsigned leading = bits ? unsigned(__builtin_ctzll(bits)) : n;
        if (leading >= armsAfter) {
            led.zeros = resetZeros;
            led.phase = Phase::armed;
            return at + armsAfter;
        }
        if (bits == 0) {
            led.zeros = uint8_t(led.zeros + n);
            at += n;
            continue;
        }
        // Bit i of `window` is set when one of bits i-31 .. i is: a clear bit
        // at i, past the first 1, ends a run of 32 zeros there.
        uint64_t window = bits;
        window |= window << 1;
        window |= window << 2;
        window |= window << 4;
        window |= window << 8;
        window |= window << 16;
        uint64_t runEnds = ~window;
        unsigned first = leading + resetZeros;
        runEnds = first < 64 ? runEnds & (~uint64_t(0) << first) : 0;
        if (n < 64) runEnds &= (uint64_t(1) << n) - 1;
        if (runEnds) {
            led.zeros = resetZeros;
            led.phase = Phase::armed;
            return at + unsigned(__builtin_ctzll(runEnds)) + 1;
        }
        unsigned trailing = n - 1 - unsigned(63 - __builtin_clzll(bits));
        led.zeros = uint8_t(trailing);
        at += n;
    }
    return at;
}

// LED `index` takes the stream's bits [from, to) and leaves its output in
// their place.
void LedChain::runLed(uint32_t index, uint64_t from, uint64_t to) {
    Led &led = leds_[index];
    uint64_t at = from;
    while (at < to) {
        switch (led.phase) {
            case Phase::forwarding:
                at = forwardUntilArmed(led, at, to);
                break;
            case Phase::armed: {
                uint64_t one = nextOne(at, to);
                if (one == to) {
                    at = to;
                    break;
                }
                clearBit(one);
                led.phase = Phase::capturing;
                led.shift = 1;
                led.captured = 1;
                at = one + 1;
                break;
            }
            case Phase::capturing:
                while (at < to && led.captured < ledFrameBits) {
                    led.shift = (led.shift << 1) | (bitAt(at) ? 1 : 0);
                    clearBit(at);
                    ++led.captured;
                    ++at;
                }
                if (led.captured == ledFrameBits) {
                    latch(index);
                    led.phase = Phase::forwarding;
                    led.zeros = uint8_t(__builtin_ctz(led.shift));
                }
                break;
        }
    }
    led.consumed = to;
}

// A chain of unknown length ends with an LED that has only ever seen zeros;
// it joins the chain at the first 1 that reaches it.
bool LedChain::growAt(uint64_t from, uint64_t to) {
    uint64_t one = nextOne(from, to);
    if (one == to) return false;
    Led led;
    led.phase = Phase::armed;
    led.zeros = resetZeros;
    led.consumed = one;
    leds_.push_back(led);
    return true;
}

// How many bits of the stream LED `index` has seen after total_ clock cycles.
uint64_t LedChain::seenBy(uint32_t index) const {
    uint64_t lag = index / 2;
    return total_ > lag ? total_ - lag : 0;
}

void LedChain::advanceChain() {
    uint32_t count = uint32_t(leds_.size());
    uint64_t lastFrom = growFrom_;
    for (uint32_t k = 0; k < count; ++k) {
        uint64_t seen = seenBy(k);
        lastFrom = leds_[k].consumed;
        if (lastFrom < seen) runLed(k, lastFrom, seen);
    }
    if (grows_) {
        // What came out of the last LED, or off the wire while there is no
        // LED yet, reaches the next one.
        uint64_t from = lastFrom;
        uint64_t to = count ? leds_[count - 1].consumed : total_;
        while (growAt(from, to)) {
            uint32_t k = uint32_t(leds_.size() - 1);
            from = leds_[k].consumed;
            uint64_t seen = seenBy(k);
            if (from < seen) runLed(k, from, seen);
            to = leds_[k].consumed;
        }
        growFrom_ = to;
    }
    dropConsumedBits();
}

// Only the bits that the last LED has yet to take are kept.
void LedChain::dropConsumedBits() {
    uint64_t needed = leds_.empty() ? growFrom_ : leds_.back().consumed;
    uint64_t words = (needed - base_) >> 6;
    if (words == 0) return;
    stream_.erase(stream_.begin(), stream_.begin() + long(words));
    base_ += words << 6;
}

// Besides what the LEDs make of the bits, the host's side of the frame: how
// many LED frames it sent, so that a runner can tell a program that sent more
// than the strip has. Each LED frame opens with a 1; the first word that
// opens with a 0 is the end frame.
void LedChain::appendBit(bool bit, uint64_t periodPs) {
    if (bit) {
        bool afterStart = hostZeros_ >= resetZeros;
        if (frameHasData_ && afterStart) endFrame();
        if (afterStart && !sentStarted_) {
            sentStarted_ = true;
            ++frame_.sentLeds;
            sentNextWord_ = total_ + ledFrameBits;
        }
        frameHasData_ = true;
        hostZeros_ = 0;
    } else if (hostZeros_ < resetZeros) {
        ++hostZeros_;
    }
    if (total_ == sentNextWord_) {
        if (bit) {
            ++frame_.sentLeds;
            sentNextWord_ += ledFrameBits;
        } else {
            sentNextWord_ = noWord;
        }
    }
    uint64_t i = total_ - base_;
    if ((i >> 6) >= stream_.size()) stream_.push_back(0);
    if (bit) stream_[i >> 6] |= uint64_t(1) << (i & 63);
    ++total_;
    ++frame_.bits;
    frame_.wirePs += periodPs;
}

void LedChain::clockBit(bool bit, uint64_t periodPs) {
    appendBit(bit, periodPs);
    advanceIfMuchPending();
}

// The chain runs when its state is looked at, on many bits at once; only a
// long stream with no end in sight runs it on the way.
void LedChain::advanceIfMuchPending() {
    uint64_t oldest = leds_.empty() ? growFrom_ : leds_.back().consumed;
    if (total_ - oldest > maxPendingBits) advanceChain();
}

void LedChain::clockByte(uint8_t byte, uint64_t periodPs) { clockBytes(&byte, 1, periodPs); }

void LedChain::clockBytes(const uint8_t *bytes, size_t count, uint64_t periodPs) {
    for (size_t i = 0; i < count; ++i) {
        for (int b = 7; b >= 0; --b) appendBit((bytes[i] >> b) & 1, periodPs);
    }
    advanceIfMuchPending();
}

void LedChain::clockZeroBytes(size_t count, uint64_t periodPs) {
    for (size_t i = 0; i < count * 8; ++i) appendBit(false, periodPs);
    advanceIfMuchPending();
}

void LedChain::endFrame() {
    frame_.number = ++frameNumber_;
    frame_.leds = shown();
    std::sort(frame_.latched.begin(), frame_.latched.end());
    std::sort(frame_.malformed.begin(), frame_.malformed.end());
    frame_.cutShort = false;
    for (const Led &led : leds_) frame_.cutShort |= led.phase == Phase::capturing;
    if (sink_) sink_(frame_);
    frame_ = StripFrame();
    frameHasData_ = false;
    hostZeros_ = 0;
    sentStarted_ = false;
    sentNextWord_ = noWord;
}

bool LedChain::flush() {
    if (frame_.bits == 0) return false;
    endFrame();
    return true;
}

}  // namespace glowsim
