/*
 * Simulates a strip of LEDs bit by bit, so the chain is up to date after every call. The byte
 * calls all come down to clockBit, which runs two half ticks, the even LEDs first and then the odd
 * ones. Each LED takes its input from the host or from the LED before it, and a full captured word
 * becomes its colour. Meanwhile frame_ gathers what happened until endFrame hands it to the sink
 * and clears it; the LEDs keep their state across frames.
 */
#include "strip.h"

#include <cstring>

namespace glowsim {

namespace {

constexpr uint8_t resetZeros = 32;
constexpr uint32_t ledFrameBits = 32;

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

bool Strip::validOrder(const char *order) {
    if (order == nullptr || std::strlen(order) != 3) return false;
    // Three letters without a repeat name each colour once, so latch fills all three channels;
    // "rrg" fails.
    bool seen[3] = {false, false, false};
    for (int i = 0; i < 3; ++i) {
        int c = colourIndex(order[i]);
        if (c < 0 || seen[c]) return false;
        seen[c] = true;
    }
    return true;
}

Strip::Strip(uint32_t length, const char *order) : leds_(length), grows_(length == 0) {
    if (!validOrder(order)) order = "brg";
    for (int i = 0; i < 3; ++i) colourSlot_[i] = static_cast<uint8_t>(colourIndex(order[i]));
}

std::vector<LedColour> Strip::shown() const {
    std::vector<LedColour> colours;
    colours.reserve(leds_.size());
    for (const Led &led : leds_) colours.push_back(led.colour);
    return colours;
}

void Strip::latch(uint32_t index) {
    Led &led = leds_[index];
    uint32_t word = led.shift;
    uint8_t channel[3];
    // The first colour byte is bits 23 to 16. Order "brg" makes the slots 2, 0, 1, so 0xFF112233
    // gives blue 0x11, red 0x22, green 0x33.
    for (int i = 0; i < 3; ++i) channel[colourSlot_[i]] = uint8_t(word >> (16 - 8 * i));
    led.colour.r = channel[0];
    led.colour.g = channel[1];
    led.colour.b = channel[2];
    led.colour.brightness = uint8_t((word >> 24) & 0x1F);
    // endFrame raises frameNumber_, so the pending frame is one ahead; an LED that latches twice
    // in it is listed once.
    uint64_t pending = frameNumber_ + 1;
    if (led.latchedInFrame != pending) {
        led.latchedInFrame = pending;
        frame_.latched.push_back(index);
        if ((word >> 29) != 7) frame_.malformed.push_back(index);
    }
}

void Strip::stepLed(uint32_t index, uint8_t in) {
    Led &led = leds_[index];
    // Counting goes on during a capture, so zeros that end an LED frame count towards the next
    // arming.
    led.zeros = in ? 0 : uint8_t(led.zeros + (led.zeros < resetZeros));
    switch (led.phase) {
        case Phase::forwarding:
            led.out = in;
            // The bit that arms is a 0, so out stays 0 until the LED forwards again.
            if (led.zeros >= resetZeros) led.phase = Phase::armed;
            break;
        case Phase::armed:
            if (in) {
                led.phase = Phase::capturing;
                led.shift = 1;
                led.captured = 1;
            }
            break;
        case Phase::capturing:
            led.shift = (led.shift << 1) | in;
            if (++led.captured == ledFrameBits) {
                latch(index);
                led.phase = Phase::forwarding;
            }
            break;
    }
}

// A chain of unknown length ends with an LED that has only ever seen zeros;
// it joins the chain the moment a 1 reaches it.
void Strip::growIfReached(unsigned parity, uint8_t hostBit) {
    uint32_t next = uint32_t(leds_.size());
    if ((next & 1) != parity) return;
    uint8_t in = next == 0 ? hostBit : leds_[next - 1].out;
    if (!in) return;
    Led led;
    led.phase = Phase::armed;
    led.zeros = resetZeros;
    leds_.push_back(led);
}

void Strip::halfTick(unsigned parity, uint8_t hostBit) {
    uint32_t count = uint32_t(leds_.size());
    uint32_t k = parity;
    if (k == 0 && count > 0) {
        stepLed(0, hostBit);
        k = 2;
    }
    // Neighbours move in opposite halves: LED 1 reads what LED 0 put out in this clock, LED 2 what
    // LED 1 put out in the one before.
    for (; k < count; k += 2) stepLed(k, leds_[k - 1].out);
    if (grows_) {
        growIfReached(parity, hostBit);
        if (leds_.size() > count) {
            // The loop stopped at the old count, so the new LED must take its first 1 here or miss
            // the start of its capture.
            uint32_t k2 = count;
            stepLed(k2, k2 == 0 ? hostBit : leds_[k2 - 1].out);
        }
    }
}

void Strip::clockBit(bool bit, uint64_t periodPs) {
    if (bit) {
        // This 1 belongs to the next frame, so the old one ends before the bit is counted or
        // reaches an LED.
        if (frameHasData_ && hostZeros_ >= resetZeros) endFrame();
        frameHasData_ = true;
        hostZeros_ = 0;
    } else if (hostZeros_ < resetZeros) {
        ++hostZeros_;
    }
    ++frame_.bits;
    frame_.wirePs += periodPs;
    // LED 0 samples on the rising edge, LED 1 on the falling one, and so on.
    halfTick(0, bit);
    halfTick(1, bit);
}

void Strip::clockByte(uint8_t byte, uint64_t periodPs) {
    for (int i = 7; i >= 0; --i) clockBit((byte >> i) & 1, periodPs);
}

void Strip::clockBytes(const uint8_t *bytes, size_t count, uint64_t periodPs) {
    for (size_t i = 0; i < count; ++i) clockByte(bytes[i], periodPs);
}

void Strip::clockZeroBytes(size_t count, uint64_t periodPs) {
    for (size_t i = 0; i < count * 8; ++i) clockBit(false, periodPs);
}

void Strip::endFrame() {
    frame_.number = ++frameNumber_;
    frame_.leds = shown();
    frame_.cutShort = false;
    for (const Led &led : leds_) frame_.cutShort |= led.phase == Phase::capturing;
    if (sink_) sink_(frame_);
    frame_ = StripFrame();
    frameHasData_ = false;
    hostZeros_ = 0;
}

bool Strip::flush() {
    // Zeros alone also make a frame here, since bits counts them.
    if (frame_.bits == 0) return false;
    endFrame();
    return true;
}

}  // namespace glowsim
