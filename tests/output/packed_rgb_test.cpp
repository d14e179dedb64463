// Every packed-RGB kernel built for this processor against the slots worked
// out byte by byte here: in each of the six colour orders, at every length up
// to a few vectors and past them, at every alignment of both buffers, with
// guards around the slots and an unmapped page after the input. A kernel the
// CPU cannot run is skipped.
#include "output/packed_rgb.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#if defined(__arm__)
#include <sys/auxv.h>
#endif

namespace {

constexpr uint32_t slotBytes = 4;
constexpr uint32_t guardBytes = 64;
constexpr uint8_t guard = 0x5A;
constexpr uint8_t stale = 0xA5;  // what a slot's colour byte held before

const SlotOffsets everyOrder[] = {{1, 2, 3}, {1, 3, 2}, {2, 1, 3}, {2, 3, 1}, {3, 1, 2}, {3, 2, 1}};

// Colours in which no two bytes of an LED, nor of neighbouring LEDs, agree.
std::vector<uint8_t> rainbow(uint32_t leds, uint32_t start) {
    std::vector<uint8_t> rgb(3 * leds);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(start + 7 * i + i / 3);
    return rgb;
}

std::string orderName(SlotOffsets o) {
    return std::to_string(o.red) + std::to_string(o.green) + std::to_string(o.blue);
}

// Runs the kernel from `rgb` into slots `slotsOffset` bytes into their
// buffer, and checks every byte it could touch.
::testing::AssertionResult packsEveryByte(PackedRgbKernel kernel, const uint8_t *rgb, uint32_t leds,
                                          SlotOffsets offsets, uint32_t slotsOffset) {
    std::vector<uint8_t> buffer(guardBytes + slotsOffset + slotBytes * leds + guardBytes, guard);
    uint8_t *slots = buffer.data() + guardBytes + slotsOffset;
    for (uint32_t i = 0; i < slotBytes * leds; ++i) slots[i] = i % slotBytes == 0 ? 0xFF : stale;

    kernel(slots, rgb, leds, offsets);

    for (size_t at = 0; at < buffer.size(); ++at) {
        const long i = long(at) - long(guardBytes + slotsOffset);
        uint8_t want = guard;
        if (i >= 0 && i < long(slotBytes * leds)) {
            const uint32_t led = uint32_t(i) / slotBytes, byte = uint32_t(i) % slotBytes;
            want = byte == offsets.red     ? rgb[3 * led]
                   : byte == offsets.green ? rgb[3 * led + 1]
                   : byte == offsets.blue  ? rgb[3 * led + 2]
                                           : 0xFF;
        }
        if (buffer[at] != want)
            return ::testing::AssertionFailure()
                   << "byte " << i << " of " << leds << " LEDs in order " << orderName(offsets)
                   << " (slots at offset " << slotsOffset << "): " << int(buffer[at])
                   << ", expected " << int(want);
    }
    return ::testing::AssertionSuccess();
}

class PackedRgbVariantTest : public ::testing::TestWithParam<size_t> {
  protected:
    void SetUp() override {
        if (!variant().runsHere()) GTEST_SKIP() << variant().name << ": not on this CPU";
    }
    const PackedRgbVariant &variant() const { return packedRgbVariants[GetParam()]; }
};

// Up to three of the widest vectors (16 LEDs, NEON's) and some, each length
// at every alignment of the input and of the slots.
TEST_P(PackedRgbVariantTest, EveryOrderLengthAndAlignment) {
    for (SlotOffsets offsets : everyOrder) {
        for (uint32_t leds = 0; leds <= 50; ++leds) {
            for (uint32_t alignment = 0; alignment < 16; ++alignment) {
                const std::vector<uint8_t> colours = rainbow(leds, alignment + leds);
                std::vector<uint8_t> input(alignment + colours.size());
                std::copy(colours.begin(), colours.end(), input.begin() + alignment);
                ASSERT_TRUE(packsEveryByte(variant().kernel, input.data() + alignment, leds,
                                           offsets, (alignment * 5) % 16));
            }
        }
    }
}

TEST_P(PackedRgbVariantTest, AWholeStrip) {
    const std::vector<uint8_t> colours = rainbow(1000, 3);
    for (SlotOffsets offsets : everyOrder)
        ASSERT_TRUE(packsEveryByte(variant().kernel, colours.data(), 1000, offsets, 0));
}

// An input that ends where the mapping ends: reading one byte past it faults.
TEST_P(PackedRgbVariantTest, ReadsNothingPastTheInput) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    void *mapping =
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    uint8_t *pageEnd = static_cast<uint8_t *>(mapping) + page;
    ASSERT_EQ(mprotect(pageEnd, page, PROT_NONE), 0);
    for (uint32_t leds = 0; leds <= 40; ++leds) {
        const std::vector<uint8_t> colours = rainbow(leds, leds);
        std::copy(colours.begin(), colours.end(), pageEnd - colours.size());
        ASSERT_TRUE(packsEveryByte(variant().kernel, pageEnd - colours.size(), leds, {2, 3, 1}, 0));
    }
    munmap(mapping, 2 * page);
}

INSTANTIATE_TEST_SUITE_P(Kernels, PackedRgbVariantTest,
                         ::testing::Range(size_t(0), packedRgbVariantCount),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             return std::string(packedRgbVariants[info.param].name);
                         });

// The fastest kernel the CPU has, as the CPU itself reports it.
TEST(SlotsFromPackedRgb, UsesTheFastestKernelThisCpuHas) {
#if defined(__x86_64__)
    __builtin_cpu_init();
    EXPECT_STREQ(chosenPackedRgbVariant().name,
                 __builtin_cpu_supports("ssse3") ? "ssse3" : "plain");
#elif defined(__aarch64__)
    EXPECT_STREQ(chosenPackedRgbVariant().name, "asimd");
#elif defined(__arm__)
    const bool neon = (getauxval(AT_HWCAP) & HWCAP_ARM_NEON) != 0;
    EXPECT_STREQ(chosenPackedRgbVariant().name, neon ? "neon" : "plain");
#else
    EXPECT_STREQ(chosenPackedRgbVariant().name, "plain");
#endif
    EXPECT_STREQ(packedRgbVariants[packedRgbVariantCount - 1].name, "plain");
}

}  // namespace
