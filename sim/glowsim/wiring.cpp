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
    dataPin_ = a.dataPin;
    clockPin_ = a.clockPin;
    if (!frameSincePins_ && most >= edgesOfAFrame) ++missed_;
    frameSincePins_ = false;
    if (told_ || wired()) return "";
    told_ = true;
    return hint();
}

// The clock rises once a bit, the data at most once, and every LED frame
// starts with a 1: a strip on the right pins sees more edges on its clock than
// on its data, and some on its data.
bool WiringCheck::wired() const {
    if (missed_) return false;
    if (dataPin_ < 0 || clockPin_ < 0) return true;
    uint64_t data = rising_[dataPin_], clock = rising_[clockPin_];
    if (data >= edgesOfAFrame && data > clock) return false;  // swapped
    if (clock >= edgesOfAFrame && data == 0) {
        // Its data is on another pin, if the program toggled one.
        for (int pin = 0; pin < PinActivity::pins; ++pin)
            if (pin != clockPin_ && rising_[pin]) return false;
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
    if (dataPin_ < 0)
        text += ", but the strip hangs on no pin";
    else
        text += ", but the strip hangs on pins " + std::to_string(dataPin_) + " (data) and " +
                (clockPin_ < 0 ? "no clock" : std::to_string(clockPin_) + " (clock)");
    // The clock is the pin with the most edges, the data the next.
    std::vector<int> byEdges = toggled;
    std::stable_sort(byEdges.begin(), byEdges.end(),
                     [this](int a, int b) { return rising_[a] > rising_[b]; });
    if (byEdges.size() >= 2)
        text += ": try --pins " + std::to_string(byEdges[1]) + "," + std::to_string(byEdges[0]);
    return text + "\n";
}

std::string WiringCheck::summary() const {
    if (!missed_) return "";
    return "glowsim: " + std::to_string(missed_) + (missed_ == 1 ? " frame" : " frames") +
           " sent to pins the strip does not hang on\n";
}

}  // namespace glowsim
