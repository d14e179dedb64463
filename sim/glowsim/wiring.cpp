#include "wiring.h"

#include <algorithm>
#include <vector>

namespace glowsim {

namespace {

// The shortest frame a strip takes is 32 start bits and one LED's 32: a
// burst with fewer clock edges on every pin was no frame (a pin set once, an
// enable line).
constexpr uint64_t edgesOfAFrame = 64;

std::string pinList(const std::vector<int> &pins) {
    std::string out;
    for (size_t i = 0; i < pins.size(); ++i) {
        if (i) out += i + 1 == pins.size() ? " and " : ", ";
        out += std::to_string(pins[i]);
    }
    return out;
}

}  // namespace

std::string WiringCheck::pins(const PinActivity &a) {
    uint64_t most = 0;
    for (int pin = 0; pin < PinActivity::pins; ++pin) {
        rising_[pin] += a.rising[pin];
        most = std::max(most, a.rising[pin]);
    }
    outputs_ |= a.outputs;
    strips_ = a.strips;
    if (!frameSincePins_ && most >= edgesOfAFrame) ++missed_;
    frameSincePins_ = false;
    if (told_ || wired()) return "";
    told_ = true;
    return hint();
}

bool WiringCheck::wired() const {
    if (missed_) return false;
    for (const auto &strip : strips_)
        if (!stripWired(strip.first, strip.second)) return false;
    return true;
}

// The clock rises once a bit, the data at most once, and every LED frame
// starts with a 1: a strip on the right pins sees more edges on its clock than
// on its data, and some on its data.
bool WiringCheck::stripWired(int dataPin, int clockPin) const {
    if (dataPin < 0 || clockPin < 0) return true;
    uint64_t data = rising_[dataPin], clock = rising_[clockPin];
    if (data >= edgesOfAFrame && data > clock) return false;  // swapped
    if (clock >= edgesOfAFrame && data == 0) {
        // Its data is on another pin, if the program toggled one.
        for (int pin = 0; pin < PinActivity::pins; ++pin)
            if (pin != clockPin && rising_[pin]) return false;
    }
    return true;
}

std::string WiringCheck::hint() const {
    std::vector<int> toggled;
    for (int pin = 0; pin < PinActivity::pins; ++pin)
        if (rising_[pin] && (outputs_ >> pin & 1)) toggled.push_back(pin);
    bool one = toggled.size() == 1;
    std::string text = "glowsim: warning: the program made " + std::string(one ? "pin " : "pins ") +
                       pinList(toggled) +
                       (one ? " an output and toggled it" : " outputs and toggled them");
    std::string onPins;
    for (const auto &strip : strips_) {
        if (strip.first < 0) continue;
        if (!onPins.empty()) onPins += ", and ";
        onPins += std::to_string(strip.first) + " (data) and " +
                  (strip.second < 0 ? "no clock" : std::to_string(strip.second) + " (clock)");
    }
    if (onPins.empty())
        text += ", but no strip hangs on GPIO pins";
    else
        text += (onPins.find(", and ") == std::string::npos ? ", but the strip hangs on pins "
                                                            : ", but the strips hang on pins ") +
                onPins;
    // The clock is the pin with the most edges, the data the next.
    std::vector<int> byEdges = toggled;
    std::stable_sort(byEdges.begin(), byEdges.end(),
                     [this](int a, int b) { return rising_[a] > rising_[b]; });
    if (byEdges.size() >= 2) {
        const std::string pins = std::to_string(byEdges[1]) + "," + std::to_string(byEdges[0]);
        text += stripsGiven_ ? ": try --strip gpio" + pins : ": try --pins " + pins;
    }
    return text + "\n";
}

std::string WiringCheck::summary() const {
    if (!missed_) return "";
    return "glowsim: " + std::to_string(missed_) + (missed_ == 1 ? " frame" : " frames") +
           " sent to pins no strip hangs on\n";
}

}  // namespace glowsim
