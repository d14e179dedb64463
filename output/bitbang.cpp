#include "output/bitbang.h"

#include "output/frame.h"
#include "output/gpio.h"

namespace {

// The counter is volatile so that each pass really loads and stores it: the
// loop's length is the only clock a bit-banged frame has. N + 1 passes.
void spinDelay(uint8_t start) {
    volatile uint8_t counter = start;
    uint8_t passed;
    do {
        passed = counter;
        counter = uint8_t(passed - 1);
    } while (passed != 0);
}

// Everything a frame's bit loop needs, read once per frame into locals. Each
// register write stores a uint32_t, which as far as the compiler knows may
// change any uint32_t in memory, the strip's pin masks among them (and, built
// without strict aliasing as for Python 2, GpioState's pointers too), so it
// would otherwise reload them for every bit.
// Each mask sits next to its register rather than next to the other mask, so
// that the compiler has no pair of adjacent words to copy with one vector
// move and then store to a register from a vector register.
struct Lines {
    volatile uint32_t *set;  // GPSET0
    uint32_t dataBit;
    volatile uint32_t *clear;  // GPCLR0
    uint32_t clockBit;
    uint8_t clockHighSpins;
    uint8_t clockLowSpins;
};

// The pulse lengths are the board's (gpio_board.cpp).
Lines linesOf(const StripOutput *strip) {
    return Lines{gpioState.gpioSetRegister,       strip->dataBit,
                 gpioState.gpioClearRegister,     strip->clockBit,
                 gpioState.board->clockHighSpins, gpioState.board->clockLowSpins};
}

// APA102s sample the data line on the clock's rising edge, so the data line
// must be stable before the clock goes high and stay so while it is high;
// every data write therefore comes between two pulses, while the clock is low.
// Inlined into every loop, so that the pins and registers stay in processor
// registers and the stores are plain 32-bit stores from them.
[[gnu::always_inline]] inline void clockPulse(const Lines &lines) {
    *lines.set = lines.clockBit;
    spinDelay(lines.clockHighSpins);
    *lines.clear = lines.clockBit;
    spinDelay(lines.clockLowSpins);
}

void clockOutBit(const Lines &lines, bool bit) {
    if (bit) {
        *lines.set = lines.dataBit;
    } else {
        *lines.clear = lines.dataBit;
    }
    clockPulse(lines);
}

void clockOutWord(const Lines &lines, uint32_t word) {
    for (uint32_t bit = uint32_t(1) << 31; bit != 0; bit >>= 1)
        clockOutBit(lines, (word & bit) != 0);
}

void clockOutByte(const Lines &lines, uint8_t byte) {
    for (unsigned bit = 0x80; bit != 0; bit >>= 1) clockOutBit(lines, (byte & bit) != 0);
}

// Zero bits with the data line held low: one data write, then the pulses.
void clockOutZeros(const Lines &lines, uint32_t pulses) {
    *lines.clear = lines.dataBit;
    for (uint32_t i = 0; i < pulses; ++i) clockPulse(lines);
}

void clockOutEndFrame(const Lines &lines, uint32_t frameLength) {
    clockOutZeros(lines, bitBangEndPulses(frameLength));
}

// The LED frame for the slot as one word, its first byte in the top bits.
uint32_t ledWordFor(const GammaTable *gamma, uint32_t scale, const uint8_t *slot) {
    uint8_t frame[bytesPerLed];
    ledFrameFor(gamma, scale, slot, frame);
    return uint32_t(frame[0]) << 24 | uint32_t(frame[1]) << 16 | uint32_t(frame[2]) << 8 | frame[3];
}

}  // namespace

void clockOutBytes(const StripOutput *strip, const uint8_t *bytes, uint32_t byteCount) {
    const Lines lines = linesOf(strip);
    clockOutZeros(lines, 8 * startFrameBytes);
    for (uint32_t i = 0; i < byteCount; ++i) clockOutByte(lines, bytes[i]);
    clockOutEndFrame(lines, frameLength(strip, byteCount));
}

void clockOutScaledPixels(const StripOutput *strip) {
    const Lines lines = linesOf(strip);
    const GammaTable *gamma = strip->gammaTable;
    const uint32_t scale = strip->brightnessScale;
    const uint32_t ledCount = strip->ledCount;
    const uint8_t *slot = strip->pixelBuffer;
    clockOutZeros(lines, 8 * startFrameBytes);
    for (uint32_t led = 0; led < ledCount; ++led, slot += bytesPerLed) {
        clockOutWord(lines, ledWordFor(gamma, scale, slot));
    }
    clockOutEndFrame(lines, ledCount);
}
