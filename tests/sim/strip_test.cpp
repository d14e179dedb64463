// The emulated APA102 chain, fed bit by bit as a wire would feed it.
#include "strip.h"

#include <gtest/gtest.h>

#include <cstdint>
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
    Strip strip;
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
        EXPECT_TRUE(Strip::validOrder(good)) << good;
    }
    for (const char *bad : {"", "rg", "rgbb", "rrg", "rgx", "RGB"}) {
        EXPECT_FALSE(Strip::validOrder(bad)) << bad;
    }
    EXPECT_FALSE(Strip::validOrder(nullptr));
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

}  // namespace
}  // namespace glowsim
