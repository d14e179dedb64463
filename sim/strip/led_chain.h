// The emulated APA102 chain: turns the bits on a strip's clock and data lines
// into the colours its LEDs show, as the chips themselves would.
//
// Each LED is a small state machine on its data input:
//   - 32 zero bits in a row arm it;
//   - the first 1 bit after that starts its 32-bit LED frame (111 marker,
//     5-bit global brightness, three colour bytes);
//   - once the frame is in, the LED shows it and forwards every later bit;
//   - while it is not forwarding, its data output stays low, so the LED after
//     it sees zeros and arms.
// Each LED passes the clock on inverted, so LED k samples its input half a
// clock after LED k-1: after B clock cycles, LED k has seen B - k / 2 bits of
// the stream. The bits still in flight survive between frames: a frame whose
// end frame is too short leaves the far LEDs showing old colours until the
// next frame's clocks push the rest through, as on a real strip.
//
// An LED's output is its input with the bits it captured (and the 1 that
// started them) cleared, so the chain runs on one bit stream, LED after LED,
// a word at a time wherever an LED only forwards or waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace glowsim {

// The light an LED gives, each channel a share of the most it can give.
struct LedLight {
    double r = 0, g = 0, b = 0;
};

struct LedColour {
    uint8_t r = 0, g = 0, b = 0;
    uint8_t brightness = 0;  // the 5-bit global brightness field
    bool operator==(const LedColour &o) const {
        return r == o.r && g == o.g && b == o.b && brightness == o.brightness;
    }
    // The chip dims each colour by its 5-bit brightness as well as by its
    // byte, so a channel gives brightness/31 * byte/255 of its full light.
    LedLight light() const {
        const double level = brightness / 31.0;
        return {level * (r / 255.0), level * (g / 255.0), level * (b / 255.0)};
    }
};

// What the strip did during one frame of the wire.
struct StripFrame {
    uint64_t number = 0;  // 1 for the first frame
    uint64_t bits = 0;    // clock cycles fed during the frame
    uint64_t wirePs = 0;  // their time on the wire, in picoseconds
    // LED frames the wire carried: after a start of 32 zeros, each 32-bit word
    // that opens with a 1, up to the first that does not (the end frame).
    uint32_t sentLeds = 0;
    std::vector<LedColour> leds;      // what every LED shows at the frame's end
    std::vector<uint32_t> latched;    // LEDs that took a new LED frame
    std::vector<uint32_t> malformed;  // of those, the ones without the 111 marker
    bool cutShort = false;            // some LED was still capturing at the end
};

class LedChain {
  public:
    using FrameSink = std::function<void(const StripFrame &)>;

    // The order of a strip unless it is told another: blue, red, green, the
    // bytes glowrail's default order sends, so that its colours come out right.
    static constexpr char defaultOrder[] = "brg";

    // length 0: the chain grows by one LED whenever data reaches its end.
    // order: the colours of the three colour bytes as they come on the wire,
    // e.g. "rgb"; see validOrder.
    explicit LedChain(uint32_t length = 0, const char *order = defaultOrder);

    static bool validOrder(const char *order);

    // Called with each frame as it ends (see clockBit and flush).
    void setFrameSink(FrameSink sink) { sink_ = std::move(sink); }

    // One clock cycle with `bit` on the data line. A 1 that follows 32 or more
    // zeros after data ends the pending frame first.
    void clockBit(bool bit, uint64_t periodPs);
    void clockByte(uint8_t byte, uint64_t periodPs);  // most significant bit first
    void clockBytes(const uint8_t *bytes, size_t count, uint64_t periodPs);
    void clockZeroBytes(size_t count, uint64_t periodPs);

    // Ends the pending frame now. False when no bit came since the last one.
    bool flush();

    // Both first let the bits clocked in so far reach the LEDs they reach.
    size_t length() {
        advanceChain();
        return leds_.size();
    }
    std::vector<LedColour> shown();
    uint64_t pendingBits() const { return frame_.bits; }

  private:
    enum class Phase : uint8_t { forwarding, armed, capturing };
    struct Led {
        uint64_t consumed = 0;  // how many bits of the wire's stream reached it
        uint32_t shift = 0;
        uint8_t captured = 0;
        uint8_t zeros = 0;  // zeros in a row on the input, while forwarding
        Phase phase = Phase::forwarding;
        uint64_t latchedInFrame = 0;
        LedColour colour;
    };

    void appendBit(bool bit, uint64_t periodPs);
    uint64_t seenBy(uint32_t index) const;
    void advanceChain();
    void advanceIfMuchPending();
    void runLed(uint32_t index, uint64_t from, uint64_t to);
    bool growAt(uint64_t from, uint64_t to);
    uint64_t nextOne(uint64_t from, uint64_t to) const;
    uint64_t chunkAt(uint64_t at) const;
    uint64_t forwardUntilArmed(Led &led, uint64_t at, uint64_t to);
    bool bitAt(uint64_t at) const;
    void clearBit(uint64_t at);
    void dropConsumedBits();
    void latch(uint32_t index);
    void endFrame();

    std::vector<Led> leds_;
    bool grows_;
    uint8_t colourSlot_[3];  // wire byte i -> 0 red, 1 green, 2 blue
    FrameSink sink_;

    // The wire's bit stream, as far as some LED still needs it. Bit j of the
    // stream is bit j % 64 of word (j - base_) / 64. Each LED turns the bits
    // it takes into its output in place, where the next LED reads them.
    std::vector<uint64_t> stream_;
    uint64_t base_ = 0;      // stream index of stream_[0]'s bit 0
    uint64_t total_ = 0;     // bits clocked in so far
    uint64_t growFrom_ = 0;  // a growing chain without LEDs: bits already looked at

    uint64_t frameNumber_ = 0;
    StripFrame frame_;  // the pending frame; leds and cutShort filled at its end
    bool frameHasData_ = false;
    uint32_t hostZeros_ = 0;
    // The frame as the program sent it, counted off the wire: whether its
    // LED frames have begun, and where the next 32-bit word of them begins
    // (never, once a word opened with 0: the end frame).
    bool sentStarted_ = false;
    uint64_t sentNextWord_ = noWord;
    static constexpr uint64_t noWord = ~uint64_t(0);
};

}  // namespace glowsim
