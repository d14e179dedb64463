// How fast the emulated strip alone decodes frames, without the preload or
// the register tracer in front of it: the same model fed the bits of a frame
// as bytes (the SPI road) or bit by bit (what each traced clock edge of a
// bit-banged frame gives it).
//
//   glowbench_decode LEDS MIN_SECONDS   prints {"spi": fps, "gpio": fps}
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "led_chain.h"

namespace {

constexpr uint64_t periodPs = 125000;  // 8 MHz

double nowSeconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::vector<uint8_t> rainbowBody(uint32_t leds) {
    std::vector<uint8_t> body(4 * size_t(leds));
    for (uint32_t i = 0; i < leds; ++i) {
        body[4 * i] = 0xFF;
        body[4 * i + 1] = uint8_t(i * 29 + 170);
        body[4 * i + 2] = uint8_t(i * 7);
        body[4 * i + 3] = uint8_t(i * 13 + 85);
    }
    return body;
}

void feedSpiFrame(glowsim::LedChain &strip, const std::vector<uint8_t> &body, uint32_t leds) {
    strip.clockZeroBytes(4, periodPs);
    strip.clockBytes(body.data(), body.size(), periodPs);
    strip.clockZeroBytes((leds + 15) / 16, periodPs);
}

void feedGpioFrame(glowsim::LedChain &strip, const std::vector<uint8_t> &body, uint32_t leds) {
    for (int i = 0; i < 32; ++i) strip.clockBit(false, periodPs);
    for (uint8_t byte : body) {
        for (int bit = 7; bit >= 0; --bit) strip.clockBit((byte >> bit) & 1, periodPs);
    }
    for (uint32_t i = 0; i < (leds + 1) / 2; ++i) strip.clockBit(false, periodPs);
}

// The best of five samples: the machine's noise only ever slows a sample down.
template <typename Feed>
double framesPerSecond(uint32_t leds, double minSeconds, Feed feed) {
    glowsim::LedChain strip(leds);
    uint64_t decoded = 0;
    strip.setFrameSink([&decoded](const glowsim::StripFrame &) { ++decoded; });
    const std::vector<uint8_t> body = rainbowBody(leds);
    feed(strip, body, leds);  // the first frame also sizes the strip's buffers
    strip.flush();
    double best = 0;
    for (int sample = 0; sample < 5; ++sample) {
        decoded = 0;
        const double start = nowSeconds();
        double took = 0;
        do {
            feed(strip, body, leds);
            strip.flush();
            took = nowSeconds() - start;
        } while (took < minSeconds / 5);
        if (double(decoded) / took > best) best = double(decoded) / took;
    }
    return best;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LEDS MIN_SECONDS\n", argv[0]);
        return 2;
    }
    const uint32_t leds = uint32_t(std::strtoul(argv[1], nullptr, 10));
    const double minSeconds = std::strtod(argv[2], nullptr);
    const double spi = framesPerSecond(leds, minSeconds, feedSpiFrame);
    const double gpio = framesPerSecond(leds, minSeconds, feedGpioFrame);
    std::printf("{\"spi\": %.3f, \"gpio\": %.3f}\n", spi, gpio);
    return 0;
}
