// Every gamma kernel built for this processor, and the LED-by-LED road,
// against the rule written out from its definition: every colour byte with
// every largest colour byte it can share an LED with, at a table of gammas
// and brightnesses, at every body length modulo the widest vector and at
// every alignment of both buffers, with guards around the destination and an
// unmapped page after the source. Each LED's light must also come within half
// a byte step at its level of its target. A kernel the CPU cannot run is
// skipped, so one binary serves every board.
#include "output/gamma.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

// A road by its name in the test's messages.
void PrintTo(const GammaVariant &variant, std::ostream *os) { *os << variant.name; }

namespace {

constexpr uint32_t slotBytes = 4;
constexpr uint32_t widestVector = 32;  // bytes: AVX2
constexpr uint32_t guardBytes = 64;
constexpr uint8_t guard = 0x5A;
constexpr uint8_t stale = 0xA5;  // what a destination byte held before

const double gammas[] = {1.0, 1.4, 1.8, 2.2, 2.37, 2.8, 3.0};
// Up and down, so that rows left from a brighter table would show.
const uint8_t brightnesses[] = {255, 0, 1, 2, 9, 20, 64, 128, 127, 200, 254, 255, 3};

// The rule as its definition states it, for one gamma and brightness.
class Rule {
  public:
    Rule(double gamma, uint8_t brightness) {
        for (int c = 0; c < 256; ++c)
            target_[c] = 65535.0 * std::pow(c / 255.0, gamma) * (brightness / 255.0);
    }
    double target(uint8_t c) const { return target_[c]; }

    // The LED frame for the colour bytes of `slot` (bytes 1 to 3).
    std::array<uint8_t, 4> led(const uint8_t *slot) const {
        const double most = std::max({target(slot[1]), target(slot[2]), target(slot[3])});
        uint32_t level = 1;
        while (!(most * 31 <= level * 65535.0) && level < 31) ++level;
        std::array<uint8_t, 4> frame = {uint8_t(0xE0 | level)};
        for (int k = 1; k <= 3; ++k) {
            const long byte = std::lround(target(slot[k]) * 31 / (level * 257));
            frame[k] = uint8_t(std::min(byte, 255L));
        }
        return frame;
    }

  private:
    double target_[256];
};

using Table = std::unique_ptr<GammaTable, decltype(&freeGammaTable)>;

Table tableFor(double gamma) { return Table(newGammaTable(gamma), freeGammaTable); }

// An LED for each colour byte c with each largest colour byte m >= c it can
// share an LED with, which between them decide every byte the rule can send.
// The two and the third byte, at most m, turn through the three positions.
std::vector<uint8_t> everyColourWithEveryLargest() {
    std::vector<uint8_t> body;
    for (uint32_t m = 0; m < 256; ++m) {
        for (uint32_t c = 0; c <= m; ++c) {
            uint8_t bytes[3];
            const uint32_t at = (m + c) % 3;
            bytes[at] = uint8_t(m);
            bytes[(at + 1) % 3] = uint8_t(c);
            bytes[(at + 2) % 3] = uint8_t((c * 7 + m * 3) % (m + 1));
            body.insert(body.end(), {0xFF, bytes[0], bytes[1], bytes[2]});
        }
    }
    return body;
}

// `slots` LEDs whose colour bytes run through the values from `start` on.
std::vector<uint8_t> colourRun(uint32_t slots, uint32_t start) {
    std::vector<uint8_t> body(slots * slotBytes);
    for (uint32_t i = 0; i < slots; ++i) {
        body[i * slotBytes] = 0xFF;
        for (uint32_t k = 1; k < slotBytes; ++k)
            body[i * slotBytes + k] = uint8_t(start + 13 * i + 85 * k);
    }
    return body;
}

// The light an LED frame gives against its target, for the colour byte at
// slot position k: within half a byte step at its level. An exact half
// (which a rational target can be) may round either way, so a rounding's
// worth of slack.
::testing::AssertionResult lightsAsTargeted(const Rule &rule, const uint8_t *frame, uint8_t c,
                                            int k) {
    const uint32_t level = frame[0] & 0x1F;
    const double light = level / 31.0 * (frame[k] / 255.0);
    const double wanted = rule.target(c) / 65535;
    const double halfStep = level / 31.0 / 255.0 / 2;
    if (std::fabs(light - wanted) <= halfStep * (1 + 1e-9)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "colour byte " << int(c) << " gives " << light << " at level " << level << " (byte "
           << int(frame[k]) << "), target " << wanted;
}

// Runs the kernel on `src` placed `srcOffset` bytes into its buffer, into a
// destination `dstOffset` bytes in, and checks every byte it could touch.
::testing::AssertionResult followsTheRule(GammaKernel kernel, const GammaTable &table,
                                          const Rule &rule, const std::vector<uint8_t> &src,
                                          uint32_t srcOffset, uint32_t dstOffset) {
    const uint32_t byteCount = uint32_t(src.size());
    std::vector<uint8_t> source(srcOffset + byteCount);
    std::copy(src.begin(), src.end(), source.begin() + srcOffset);
    std::vector<uint8_t> dest(guardBytes + dstOffset + byteCount + guardBytes, guard);
    uint8_t *body = dest.data() + guardBytes + dstOffset;
    std::fill(body, body + byteCount, stale);

    kernel(body, source.data() + srcOffset, byteCount, table);

    auto where = [&](size_t at) {
        return ::testing::AssertionFailure()
               << "byte " << long(at) - long(guardBytes + dstOffset) << " of a "
               << byteCount / slotBytes << "-LED body at brightness " << int(table.brightness)
               << " (source offset " << srcOffset << ", destination offset " << dstOffset << "): ";
    };
    for (size_t at = 0; at < guardBytes + dstOffset; ++at)
        if (dest[at] != guard) return where(at) << "a guard before the body was written";
    for (size_t at = guardBytes + dstOffset + byteCount; at < dest.size(); ++at)
        if (dest[at] != guard) return where(at) << "a guard after the body was written";
    for (uint32_t i = 0; i < byteCount; i += slotBytes) {
        const std::array<uint8_t, 4> want = rule.led(&src[i]);
        for (uint32_t k = 0; k < slotBytes; ++k) {
            if (body[i + k] != want[k])
                return where(guardBytes + dstOffset + i + k)
                       << int(body[i + k]) << ", expected " << int(want[k]) << " for colour bytes "
                       << int(src[i + 1]) << ", " << int(src[i + 2]) << ", " << int(src[i + 3]);
        }
        for (int k = 1; k <= 3; ++k) {
            ::testing::AssertionResult lit = lightsAsTargeted(rule, body + i, src[i + k], k);
            if (!lit) return lit;
        }
    }
    return ::testing::AssertionSuccess();
}

bool always() { return true; }

// The road that sends LED by LED (bit-banged, or one write per LED), as a
// kernel.
void ledByLed(uint8_t *dst, const uint8_t *src, uint32_t byteCount, const GammaTable &table) {
    for (uint32_t i = 0; i < byteCount; i += slotBytes) gammaLed(dst + i, src + i, table);
}

std::vector<GammaVariant> roads() {
    std::vector<GammaVariant> all(gammaVariants, gammaVariants + gammaVariantCount);
    all.push_back({"led_by_led", ledByLed, always});
    return all;
}

class GammaRoadTest : public ::testing::TestWithParam<GammaVariant> {
  protected:
    void SetUp() override {
        if (!GetParam().runsHere()) GTEST_SKIP() << GetParam().name << ": not on this CPU";
    }
    GammaKernel kernel() const { return GetParam().kernel; }
};

// Each brightness in turn on one table per gamma, the whole body at a
// length that visits every remainder of the widest vector, and the runs at
// every pair of source and destination alignments between them.
TEST_P(GammaRoadTest, EveryColourWithEveryLargestAtEachGammaAndBrightness) {
    const std::vector<uint8_t> everyPair = everyColourWithEveryLargest();
    uint32_t run = 0;
    for (double gamma : gammas) {
        Table table = tableFor(gamma);
        ASSERT_TRUE(table);
        for (uint8_t brightness : brightnesses) {
            setGammaBrightness(table.get(), brightness);
            const Rule rule(gamma, brightness);
            const uint32_t extra = run % (widestVector / slotBytes);
            const std::vector<uint8_t> src(everyPair.begin(), everyPair.end() - extra * slotBytes);
            ASSERT_TRUE(followsTheRule(kernel(), *table, rule, src, run % widestVector,
                                       run / widestVector % widestVector))
                << "gamma " << gamma;
            ++run;
        }
    }
}

// Bodies shorter than a few vectors go through each kernel's smaller roads.
TEST_P(GammaRoadTest, ShortBodiesAtEveryAlignment) {
    Table table = tableFor(2.2);
    ASSERT_TRUE(table);
    for (uint8_t brightness : {uint8_t(255), uint8_t(40)}) {
        setGammaBrightness(table.get(), brightness);
        const Rule rule(2.2, brightness);
        for (uint32_t slots = 0; slots <= 3 * widestVector / slotBytes; ++slots) {
            for (uint32_t srcOffset = 0; srcOffset < widestVector; ++srcOffset) {
                for (uint32_t dstOffset = 0; dstOffset < widestVector; ++dstOffset) {
                    ASSERT_TRUE(followsTheRule(kernel(), *table, rule,
                                               colourRun(slots, srcOffset * 7 + dstOffset),
                                               srcOffset, dstOffset));
                }
            }
        }
    }
}

// A body that ends where the mapping ends: reading one byte past it faults.
TEST_P(GammaRoadTest, ReadsNothingPastTheBody) {
    Table table = tableFor(2.5);
    ASSERT_TRUE(table);
    const Rule rule(2.5, 255);
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    void *mapping =
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    uint8_t *pageEnd = static_cast<uint8_t *>(mapping) + page;
    ASSERT_EQ(mprotect(pageEnd, page, PROT_NONE), 0);
    std::vector<uint8_t> dst(widestVector * 4);
    for (uint32_t byteCount = 0; byteCount <= dst.size(); byteCount += slotBytes) {
        const std::vector<uint8_t> src = colourRun(byteCount / slotBytes, byteCount);
        std::copy(src.begin(), src.end(), pageEnd - byteCount);
        kernel()(dst.data(), pageEnd - byteCount, byteCount, *table);
        for (uint32_t i = 0; i < byteCount; i += slotBytes)
            ASSERT_TRUE(
                std::equal(dst.begin() + i, dst.begin() + i + slotBytes, rule.led(&src[i]).begin()))
                << "LED " << i / slotBytes << " of " << byteCount / slotBytes;
    }
    munmap(mapping, 2 * page);
}

INSTANTIATE_TEST_SUITE_P(Roads, GammaRoadTest, ::testing::ValuesIn(roads()),
                         [](const ::testing::TestParamInfo<GammaVariant> &info) {
                             return std::string(info.param.name);
                         });

// The rule worked by hand, in the strip's slot order, through gammaPixels.
TEST(GammaRule, WorkedCases) {
    struct Case {
        double gamma;
        uint8_t brightness;
        uint8_t colour[3];
        uint8_t frame[4];
    } cases[] = {
        // Full white is the full level and full bytes at any gamma.
        {2.2, 255, {255, 255, 255}, {0xFF, 0xFF, 0xFF, 0xFF}},
        // Dark, or at brightness 0: the lowest level, since 0 is no level.
        {2.2, 255, {0, 0, 0}, {0xE1, 0, 0, 0}},
        {2.2, 0, {255, 255, 255}, {0xE1, 0, 0, 0}},
        // At gamma 1 a colour byte of 1 is 1/255 of full light: 31 byte steps
        // at level 1 where a byte at level 31 has one.
        {1.0, 255, {1, 1, 1}, {0xE1, 31, 31, 31}},
        // 128/255 and 64/255 of full light: level 16, bytes 248 and 124.
        {1.0, 255, {128, 64, 0}, {0xF0, 248, 124, 0}},
        // At brightness 20 a dim grey keeps 6 steps at level 1 where scaling
        // leaves it 2, and an orange keeps its hue at level 3.
        {2.2, 20, {30, 30, 30}, {0xE1, 6, 6, 6}},
        {2.2, 20, {255, 128, 10}, {0xE3, 207, 45, 0}},
    };
    for (const Case &c : cases) {
        Table table = tableFor(c.gamma);
        ASSERT_TRUE(table);
        setGammaBrightness(table.get(), c.brightness);
        const uint8_t slot[4] = {0xFF, c.colour[0], c.colour[1], c.colour[2]};
        uint8_t frame[4] = {};
        gammaPixels(frame, slot, sizeof slot, *table);
        EXPECT_EQ(std::vector<uint8_t>(frame, frame + 4),
                  std::vector<uint8_t>(c.frame, c.frame + 4))
            << "gamma " << c.gamma << ", brightness " << int(c.brightness) << ", colour "
            << int(c.colour[0]) << ", " << int(c.colour[1]) << ", " << int(c.colour[2]);
    }
}

// gammaPixels must use the fastest kernel the CPU has, as the CPU itself
// reports it: a wrong choice would pass every test above and cost the speed.
TEST(GammaPixels, UsesTheFastestKernelThisCpuHas) {
#if defined(__x86_64__)
    __builtin_cpu_init();
    EXPECT_STREQ(chosenGammaVariant().name, __builtin_cpu_supports("avx2") ? "avx2" : "sse2");
#else
    EXPECT_STREQ(chosenGammaVariant().name, "plain");
#endif
    EXPECT_STREQ(gammaVariants[gammaVariantCount - 1].name, "plain");
}

}  // namespace
