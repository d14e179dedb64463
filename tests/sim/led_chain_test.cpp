// The emulated APA102 chain, fed bit by bit as a wire would feed it.
#include "led_chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace glowsim {
namespace {

constexpr uint64_t period8MHzPs = 125000;

struct Rgb {
    uint8_t r, g, b;
};

// The frame's bytes up to the end frame: 4 zero bytes, then per LED 0xE0 |
// brightness and the colours in the strip's default wire order (b, r, g).
std::vector<uint8_t> frameBody(const std::vector<Rgb> &colours, uint8_t brightness = 31) {
    std::vector<uint8_t> bytes(4, 0);
    for (const Rgb &c : colours) {
        bytes.insert(bytes.end(), {uint8_t(0xE0 | brightness), c.b, c.r, c.g});
    }
    return bytes;
}

std::vector<Rgb> solid(size_t n, Rgb c) { return std::vector<Rgb>(n, c); }

// Collects every frame the strip reports.
struct Wire {
    explicit Wire(uint32_t length, const char *order = "brg") : strip(length, order) {
        strip.setFrameSink([this](const StripFrame &f) { frames.push_back(f); });
    }
    void send(const std::vector<uint8_t> &bytes, size_t endBits) {
        strip.clockBytes(bytes.data(), bytes.size(), period8MHzPs);
        for (size_t i = 0; i < endBits; ++i) strip.clockBit(false, period8MHzPs);
    }
    // One whole frame, ended as a pause of the program would end it.
    const StripFrame &show(const std::vector<uint8_t> &bytes, size_t endBits) {
        send(bytes, endBits);
        EXPECT_TRUE(strip.flush());
        return frames.back();
    }
    LedChain strip;
    std::vector<StripFrame> frames;
};

void expectShows(const StripFrame &frame, const std::vector<Rgb> &colours, uint8_t brightness) {
    ASSERT_EQ(frame.leds.size(), colours.size());
    for (size_t i = 0; i < colours.size(); ++i) {
        EXPECT_EQ(frame.leds[i].r, colours[i].r) << "LED " << i;
        EXPECT_EQ(frame.leds[i].g, colours[i].g) << "LED " << i;
        EXPECT_EQ(frame.leds[i].b, colours[i].b) << "LED " << i;
        EXPECT_EQ(frame.leds[i].brightness, brightness) << "LED " << i;
    }
}

std::vector<uint32_t> indices(uint32_t from, uint32_t to) {
    std::vector<uint32_t> v;
    for (uint32_t i = from; i < to; ++i) v.push_back(i);
    return v;
}

// The fewest end-frame clock cycles after which the last of n LEDs has its
// frame: each LED delays the data by half a cycle, and LED 1 samples on the
// falling edge of the very cycle LED 0 samples on.
size_t endCyclesNeeded(size_t n) { return n <= 2 ? 0 : (n - 1) / 2; }

TEST(StripFrames, AFullFrameLightsEveryLedInTheWireOrder) {
    const std::vector<Rgb> colours = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {1, 2, 3}};
    Wire wire(4);
    const StripFrame &f = wire.show(frameBody(colours, 17), 8);
    expectShows(f, colours, 17);
    EXPECT_EQ(f.latched, indices(0, 4));
    EXPECT_TRUE(f.malformed.empty());
    EXPECT_FALSE(f.cutShort);
    EXPECT_EQ(f.number, 1u);
    EXPECT_EQ(f.bits, 8u * (4 + 16) + 8);
    EXPECT_EQ(f.wirePs, f.bits * period8MHzPs);
}

TEST(StripFrames, TheColourOrderNamesTheWireBytes) {
    struct Case {
        const char *order;
        uint8_t bytes[3];
    } cases[] = {{"brg", {3, 1, 2}}, {"rgb", {1, 2, 3}}, {"grb", {2, 1, 3}}, {"bgr", {3, 2, 1}}};
    for (const Case &c : cases) {
        Wire wire(1, c.order);
        wire.show({0, 0, 0, 0, 0xFF, c.bytes[0], c.bytes[1], c.bytes[2]}, 0);
        const LedColour &led = wire.frames.back().leds[0];
        EXPECT_EQ((std::vector<int>{led.r, led.g, led.b}), (std::vector<int>{1, 2, 3})) << c.order;
    }
}

TEST(StripFrames, OnlyThreeDistinctColourLettersMakeAnOrder) {
    for (const char *good : {"rgb", "rbg", "grb", "gbr", "brg", "bgr"}) {
        EXPECT_TRUE(LedChain::validOrder(good)) << good;
    }
    for (const char *bad : {"", "rg", "rgbb", "rrg", "rgx", "RGB"}) {
        EXPECT_FALSE(LedChain::validOrder(bad)) << bad;
    }
    EXPECT_FALSE(LedChain::validOrder(nullptr));
}

// The light an LED gives is the product of its 5-bit level and its colour
// byte, each channel as the strip's colour order names it.
TEST(StripLight, EachChannelGivesItsLevelTimesItsByte) {
    struct Case {
        uint8_t level;
        Rgb bytes;
        double r, g, b;
    } cases[] = {
        {31, {255, 128, 0}, 1.0, 128 / 255.0, 0},
        {1, {255, 31, 1}, 1 / 31.0, 1 / 255.0, 1 / 7905.0},
        // The same product at two levels is the same light.
        {16, {248, 124, 62}, 128 / 255.0, 64 / 255.0, 32 / 255.0},
        {0, {255, 255, 255}, 0, 0, 0},
    };
    for (const Case &c : cases) {
        Wire wire(2);
        const StripFrame &f = wire.show(frameBody({c.bytes}, c.level), 0);
        const LedLight lit = f.leds[0].light();
        EXPECT_DOUBLE_EQ(lit.r, c.r) << "level " << int(c.level);
        EXPECT_DOUBLE_EQ(lit.g, c.g) << "level " << int(c.level);
        EXPECT_DOUBLE_EQ(lit.b, c.b) << "level " << int(c.level);
        const LedLight unlatched = f.leds[1].light();
        EXPECT_EQ(unlatched.r + unlatched.g + unlatched.b, 0)
            << "an LED never sent a frame is dark";
    }
}

TEST(StripDelay, TheFarLedsNeedAboutHalfAClockPerLedOfEndFrame) {
    for (size_t n : {1, 2, 3, 4, 5, 16, 30, 31, 144}) {
        size_t needed = endCyclesNeeded(n);
        Wire enough{uint32_t(n)};
        const StripFrame &f = enough.show(frameBody(solid(n, {9, 8, 7})), needed);
        EXPECT_EQ(f.latched.size(), n) << n << " LEDs, " << needed << " end cycles";
        EXPECT_FALSE(f.cutShort) << n;
        if (needed == 0) continue;
        Wire tooFew{uint32_t(n)};
        const StripFrame &g = tooFew.show(frameBody(solid(n, {9, 8, 7})), needed - 1);
        EXPECT_EQ(g.latched, indices(0, uint32_t(n - 1))) << n;
        EXPECT_TRUE(g.cutShort) << n;
        EXPECT_EQ(g.leds[n - 1], LedColour()) << n << ": the last LED still shows what it had";
    }
}

TEST(StripDelay, ATooShortEndFrameLeavesTheFarLedsLaggingUntilTheNextClocks) {
    // Without an end frame, the last three of 144 LEDs still have bits in
    // flight when the clock stops.
    const size_t n = 144, reached = 141;
    Wire wire(n);
    wire.show(frameBody(solid(n, {1, 1, 1})), endCyclesNeeded(n));
    const StripFrame &lagging = wire.show(frameBody(solid(n, {200, 100, 50})), 0);
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(lagging.leds[i].r, i < reached ? 200 : 1) << "LED " << i;
    }
    EXPECT_EQ(lagging.latched, indices(0, reached));
    EXPECT_TRUE(lagging.cutShort);

    // The bits in flight survive the pause, spread over the LEDs before the
    // last; the next frame's clocks deliver them, 71 cycles for the last LED.
    const StripFrame &caughtUp = wire.show({}, endCyclesNeeded(n));
    expectShows(caughtUp, solid(n, {200, 100, 50}), 31);
    EXPECT_EQ(caughtUp.latched, indices(reached, n));
    EXPECT_FALSE(caughtUp.cutShort);
}

TEST(StripDelay, BackToBackFramesSplitAtTheFirstOneAfterTheZeros) {
    const size_t n = 6;
    Wire wire(n);
    wire.send(frameBody(solid(n, {5, 5, 5})), 0);
    wire.send(frameBody(solid(n, {6, 6, 6})), 8);
    ASSERT_EQ(wire.frames.size(), 1u);
    // The next frame's start zeros are the first frame's end: they push its
    // last bits through.
    EXPECT_EQ(wire.frames[0].bits, 8u * (4 + 4 * n) + 32);
    expectShows(wire.frames[0], solid(n, {5, 5, 5}), 31);
    ASSERT_TRUE(wire.strip.flush());
    EXPECT_EQ(wire.frames[1].bits, 32u * n + 8);
    expectShows(wire.frames[1], solid(n, {6, 6, 6}), 31);
    EXPECT_FALSE(wire.strip.flush()) << "no bits since the last frame, no frame";
}

TEST(StripFrames, AnLedFrameWithoutTheMarkerIsReportedMalformed) {
    std::vector<uint8_t> bytes = frameBody(solid(3, {4, 5, 6}));
    bytes[4 + 4] = 0xA3;  // LED 1: 101 where 111 belongs
    Wire wire(3);
    const StripFrame &f = wire.show(bytes, 8);
    EXPECT_EQ(f.malformed, std::vector<uint32_t>{1});
    EXPECT_EQ(f.latched, indices(0, 3));
    EXPECT_EQ(f.leds[1].brightness, 3);
    EXPECT_EQ(f.leds[2].r, 4) << "the LEDs after it are not disturbed";
}

TEST(StripFrames, AFrameEndingInsideAnLedFrameIsCutShort) {
    std::vector<uint8_t> bytes = frameBody(solid(3, {4, 5, 6}));
    bytes.resize(bytes.size() - 2);
    Wire wire(3);
    const StripFrame &f = wire.show(bytes, 0);
    EXPECT_TRUE(f.cutShort);
    EXPECT_EQ(f.latched, indices(0, 2));
}

TEST(StripLength, AnOpenEndedChainGrowsToWhatTheWireFeedsIt) {
    Wire wire(0);
    EXPECT_EQ(wire.strip.length(), 0u);
    wire.show(frameBody(solid(7, {3, 2, 1})), endCyclesNeeded(7));
    EXPECT_EQ(wire.strip.length(), 7u);
    expectShows(wire.frames.back(), solid(7, {3, 2, 1}), 31);
    wire.show(frameBody(solid(3, {9, 9, 9})), endCyclesNeeded(3));
    EXPECT_EQ(wire.strip.length(), 7u) << "a shorter frame leaves the rest as they were";
    EXPECT_EQ(wire.frames.back().latched, indices(0, 3));
    EXPECT_EQ(wire.frames.back().leds[5].r, 3);
}

TEST(StripLength, DataBeyondAFixedChainFallsOffItsEnd) {
    Wire wire(2);
    const StripFrame &f = wire.show(frameBody(solid(5, {7, 7, 7})), 8);
    EXPECT_EQ(f.leds.size(), 2u);
    EXPECT_EQ(f.latched, indices(0, 2));
    EXPECT_FALSE(f.cutShort);
}

TEST(StripLength, ZerosAloneLatchNothing) {
    Wire wire(4);
    const StripFrame &f = wire.show(std::vector<uint8_t>(64, 0), 0);
    EXPECT_TRUE(f.latched.empty());
    EXPECT_FALSE(f.cutShort);
    expectShows(f, solid(4, {0, 0, 0}), 0);
}

// The chain stepped the slow, literal way: every LED on every half clock, the
// even ones on the rising edge and the odd ones on the falling edge, each
// sampling the output its neighbour drove half a clock before.
class HalfClockChain {
  public:
    explicit HalfClockChain(size_t length) : leds_(length) {}
    void clock(bool bit) {
        for (unsigned parity = 0; parity < 2; ++parity) {
            for (size_t k = parity; k < leds_.size(); k += 2) {
                step(leds_[k], k == 0 ? bit : leds_[k - 1].out);
            }
        }
    }
    // The words each LED shows (0 until it takes one) and the capturing ones.
    std::vector<uint32_t> shown() const {
        std::vector<uint32_t> v;
        for (const Led &led : leds_) v.push_back(led.shown);
        return v;
    }
    std::vector<bool> capturing() const {
        std::vector<bool> v;
        for (const Led &led : leds_) v.push_back(led.phase == 2);
        return v;
    }

  private:
    struct Led {
        int phase = 0;  // 0 forwarding, 1 armed, 2 capturing
        int zeros = 0, captured = 0;
        uint32_t shift = 0, shown = 0;
        bool out = false;
    };
    static void step(Led &led, bool in) {
        led.zeros = in ? 0 : std::min(led.zeros + 1, 32);
        if (led.phase == 0) {
            led.out = in;
            if (led.zeros >= 32) led.phase = 1;
        } else if (led.phase == 1) {
            if (in) led.phase = 2, led.shift = 1, led.captured = 1;
        } else {
            led.shift = led.shift << 1 | (in ? 1 : 0);
            if (++led.captured == 32) led.shown = led.shift, led.phase = 0;
        }
    }
    std::vector<Led> leds_;
};

uint32_t wordOf(const LedColour &c) {
    return uint32_t(0xE0 | c.brightness) << 24 | uint32_t(c.b) << 16 | uint32_t(c.r) << 8 | c.g;
}

TEST(StripModel, AgreesWithTheChainSteppedHalfAClockAtATime) {
    std::mt19937 random(20240601);
    for (int round = 0; round < 60; ++round) {
        const size_t n = 1 + random() % 90;
        LedChain strip{uint32_t(n)};
        HalfClockChain reference(n);
        std::vector<StripFrame> frames;
        strip.setFrameSink([&frames](const StripFrame &f) { frames.push_back(f); });
        // Frames of random LED words (some without the marker), zero runs
        // of about 32, random end frames and stray bits, fed in random pieces
        // through every entry.
        std::vector<bool> bits;
        for (int frame = 0; frame < 4; ++frame) {
            bits.insert(bits.end(), 32, false);
            size_t leds = random() % (n + 3);
            for (size_t i = 0; i < leds; ++i) {
                if (random() % 6 == 0) {
                    // Zero runs either side of the 32 that arm an LED.
                    bits.insert(bits.end(), 28 + random() % 8, false);
                    bits.push_back(true);
                }
                uint32_t word =
                    random() % 8 ? (0xE0000000u | (random() & 0x1FFFFFFF)) : uint32_t(random());
                for (int b = 31; b >= 0; --b) bits.push_back((word >> b) & 1);
            }
            bits.insert(bits.end(), random() % (n / 2 + 10), false);
            if (random() % 4 == 0) bits.push_back(true);
        }
        size_t at = 0;
        while (at < bits.size()) {
            size_t piece = std::min(bits.size() - at, size_t(1 + random() % 300));
            if (piece >= 8 && random() % 2) {
                std::vector<uint8_t> bytes(piece / 8, 0);
                for (size_t i = 0; i < bytes.size() * 8; ++i) {
                    bytes[i / 8] = uint8_t(bytes[i / 8] | (bits[at + i] << (7 - i % 8)));
                }
                strip.clockBytes(bytes.data(), bytes.size(), 1);
                piece = bytes.size() * 8;
            } else {
                for (size_t i = 0; i < piece; ++i) strip.clockBit(bits[at + i], 1);
            }
            for (size_t i = 0; i < piece; ++i) reference.clock(bits[at + i]);
            at += piece;

            std::vector<uint32_t> expected = reference.shown();
            std::vector<LedColour> shown = strip.shown();
            ASSERT_EQ(shown.size(), n);
            for (size_t k = 0; k < n; ++k) {
                ASSERT_EQ(wordOf(shown[k]) & 0x1FFFFFFF, expected[k] & 0x1FFFFFFF)
                    << "round " << round << ", LED " << k << " of " << n << ", after " << at
                    << " bits";
            }
            std::vector<bool> capturing = reference.capturing();
            bool anyCapturing =
                std::find(capturing.begin(), capturing.end(), true) != capturing.end();
            if (random() % 3 == 0 && strip.flush()) {
                ASSERT_EQ(frames.back().cutShort, anyCapturing) << "round " << round;
            }
        }
    }
}

}  // namespace
}  // namespace glowsim
