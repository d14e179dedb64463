#include "output/bitbang.h"

#include "output/gpio.h"

namespace {

// Busy-wait lengths, uncalibrated spin counts: the faster cores of the boards
// with the high peripheral base need longer loops for the same pulse.
constexpr uint8_t clockHighSpinsHigh = 60, clockLowSpinsHigh = 50;
constexpr uint8_t clockHighSpinsLow = 14, clockLowSpinsLow = 2;

constexpr unsigned startFrameBits = 32;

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

uint8_t clockHighSpins() {
    return gpioState.highPeripheralBase ? clockHighSpinsHigh : clockHighSpinsLow;
}

uint8_t clockLowSpins() {
    return gpioState.highPeripheralBase ? clockLowSpinsHigh : clockLowSpinsLow;
}

// APA102s sample the data line on the clock's rising edge, so the data line
// must be stable before the clock goes high and stay so while it is high;
// every data write therefore comes between two pulses, while the clock is low.
void clockPulse(const StripObject *strip) {
    *gpioState.gpioSetRegister = strip->clockBit;
    spinDelay(clockHighSpins());
    *gpioState.gpioClearRegister = strip->clockBit;
    spinDelay(clockLowSpins());
}

void setDataLine(const StripObject *strip, bool high) {
    if (high) {
        *gpioState.gpioSetRegister = strip->dataBit;
    } else {
        *gpioState.gpioClearRegister = strip->dataBit;
    }
}

void clockOutBit(const StripObject *strip, bool bit) {
    setDataLine(strip, bit);
    clockPulse(strip);
}

void clockOutWord(const StripObject *strip, uint32_t word) {
    for (uint32_t bit = uint32_t(1) << 31; bit != 0; bit >>= 1)
        clockOutBit(strip, (word & bit) != 0);
}

void clockOutByte(const StripObject *strip, uint8_t byte) {
    for (unsigned bit = 0x80; bit != 0; bit >>= 1) clockOutBit(strip, (byte & bit) != 0);
}

// Zero bits with the data line held low: one data write, then the pulses.
void clockOutZeros(const StripObject *strip, uint32_t pulses) {
    setDataLine(strip, false);
    for (uint32_t i = 0; i < pulses; ++i) clockPulse(strip);
}

// Half a pulse per LED: each LED passes the data on half a clock cycle late,
// so the last LED's bits need that many extra pulses to reach it.
void clockOutEndFrame(const StripObject *strip, uint32_t frameLength) {
    clockOutZeros(strip, (frameLength + 1) / 2);
}

uint32_t scaledLedWord(uint32_t scale, const uint8_t *slot) {
    return 0xFF000000u | ((scale * slot[1]) >> 8) << 16 | ((scale * slot[2]) >> 8) << 8 |
           ((scale * slot[3]) >> 8);
}

}  // namespace

void clockOutBytes(const StripObject *strip, const uint8_t *bytes, uint32_t byteCount) {
    const uint32_t frameLength = strip->ledCount != 0 ? strip->ledCount : byteCount / bytesPerLed;
    clockOutZeros(strip, startFrameBits);
    for (uint32_t i = 0; i < byteCount; ++i) clockOutByte(strip, bytes[i]);
    clockOutEndFrame(strip, frameLength);
}

void clockOutScaledPixels(const StripObject *strip) {
    const uint32_t scale = strip->brightnessScale;
    clockOutZeros(strip, startFrameBits);
    for (uint32_t led = 0; led < strip->ledCount; ++led) {
        clockOutWord(strip, scaledLedWord(scale, strip->pixelBuffer + led * bytesPerLed));
    }
    clockOutEndFrame(strip, strip->ledCount);
}
