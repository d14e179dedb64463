/*
 * Turns the text form of a strip list, such as "spi0-ce1:leds=60;gpio10,11", into StripSpec values
 * and back. parseStripSpecs splits the list at semicolons, parseStripSpec splits each entry at
 * colons into a place and its settings, and the helpers above them read one piece each. A failing
 * step puts its message in `why` and returns false, which passes straight up. The caller's output
 * is assigned only once the whole text has passed. In the other direction everything builds on
 * placeOf, whose text also decides whether two strips clash.
 */
#include "strip_specs.h"

#include <cstdlib>

#include "led_chain.h"
#include "scenario_rules.h"
#include "spi_buses.h"

namespace glowsim {

namespace {

// Digits at `at` as a number up to `maximum`; moves `at` past them.
bool takeNumber(const std::string &text, size_t *at, unsigned long maximum, unsigned long *value) {
    size_t end = *at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    // At most nine digits, so the value fits an unsigned long even where that has 32 bits and
    // strtoul cannot overflow. An empty run of digits is refused too, and `at` then stays put.
    if (end == *at || end - *at > 9) return false;
    *value = std::strtoul(text.substr(*at, end - *at).c_str(), nullptr, 10);
    *at = end;
    return *value <= maximum;
}

// `at` may equal the text's size, where no non-empty prefix matches, but not exceed it: compare
// would throw std::out_of_range.
bool startsWith(const std::string &text, size_t at, const char *prefix) {
    return text.compare(at, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool parseSpiPlace(const std::string &place, StripSpec *spec, std::string *why) {
    // Skips the "spi" the caller has already matched. For "spi0-ce1" the bus is read at 3, "-ce"
    // matches at 4, the gate is read at 7, and `at` ends at 8, the size.
    size_t at = 3;
    unsigned long bus = 0, gate = 0;
    const SpiController *controller = nullptr;
    if (takeNumber(place, &at, 32767, &bus)) controller = spiControllerOnBus(unsigned(bus));
    if (controller == nullptr) {
        std::string buses;
        for (const SpiController &c : spiControllers())
            buses += (buses.empty() ? "spi" : " or spi") + std::to_string(c.bus);
        *why = "no such SPI bus: " + place + " (the board has " + buses + ")";
        return false;
    }
    spec->wires = StripSpec::Wires::spi;
    spec->bus = unsigned(bus);
    spec->gate = -1;
    if (at == place.size()) return true;
    const unsigned lines = unsigned(controller->chipSelectPins.count);
    // The order of the tests matters: `at` steps over "-ce" only once it has matched, and the last
    // test refuses anything after the gate number.
    if (!startsWith(place, at, "-ce") || (at += 3, !takeNumber(place, &at, lines - 1, &gate)) ||
        at != place.size()) {
        *why = "expected spi" + std::to_string(bus) + " or spi" + std::to_string(bus) +
               "-ce<n>, n from 0 to " + std::to_string(lines - 1) + ": " + place;
        return false;
    }
    spec->gate = int(gate);
    return true;
}

bool parseGpioPlace(const std::string &place, StripSpec *spec, std::string *why) {
    spec->wires = StripSpec::Wires::gpio;
    spec->dataPin = spec->clockPin = -1;
    // Without numbers both pins stay -1, and StripFeed fills them in from the first pins that
    // become outputs.
    if (place == "gpio") return true;
    if (!parseStripPins(place.c_str() + 4, &spec->dataPin, &spec->clockPin)) {
        *why = "expected gpio or gpio<data>,<clock>, two different pins from 0 to " +
               std::to_string(stripPinCount - 1) + ": " + place;
        return false;
    }
    return true;
}

bool parseSetting(const std::string &setting, StripSpec *spec, std::string *why) {
    if (startsWith(setting, 0, "leds=")) {
        size_t at = 5;
        unsigned long leds = 0;
        // The whole setting must be used up, so "leds=60x" fails, as does "leds=0".
        if (takeNumber(setting, &at, maxLeds, &leds) && at == setting.size() && leds > 0) {
            spec->leds = long(leds);
            return true;
        }
        *why = "expected leds=N, N from 1 to " + std::to_string(maxLeds) + ": " + setting;
        return false;
    }
    if (startsWith(setting, 0, "order=")) {
        spec->order = setting.substr(6);
        if (LedChain::validOrder(spec->order.c_str())) return true;
        *why = "expected order= r, g and b in some order: " + setting;
        return false;
    }
    *why = "expected leds=N or order=RGB after the place: " + setting;
    return false;
}

}  // namespace

bool parseStripSpec(const std::string &text, StripSpec *spec, std::string *why) {
    StripSpec made;
    size_t colon = text.find(':');
    std::string place = text.substr(0, colon);
    bool placed = startsWith(place, 0, "spi")    ? parseSpiPlace(place, &made, why)
                  : startsWith(place, 0, "gpio") ? parseGpioPlace(place, &made, why)
                                                 : false;
    if (!placed) {
        if (!startsWith(place, 0, "spi") && !startsWith(place, 0, "gpio"))
            *why =
                "expected a place spi<bus>, spi<bus>-ce<n>, gpio<data>,<clock> or gpio: " + place;
        return false;
    }
    // Each round takes the text between one colon and the next, or up to the end. A setting given
    // twice keeps its last value, and a trailing colon leaves an empty setting, which is refused.
    while (colon != std::string::npos) {
        size_t next = text.find(':', colon + 1);
        std::string setting =
            text.substr(colon + 1, next == std::string::npos ? next : next - colon - 1);
        if (!parseSetting(setting, &made, why)) return false;
        colon = next;
    }
    *spec = made;
    return true;
}

// Places are compared as placeOf writes them, so "spi00" and "spi0" clash whatever their settings,
// while "spi0" and "spi0-ce0" may stand together.
bool checkStripList(const std::vector<StripSpec> &specs, std::string *why) {
    for (size_t i = 0; i < specs.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            const std::string place = placeOf(specs[i]);
            if (place != placeOf(specs[j])) continue;
            *why = place == "gpio" ? "two strips on the first pins the program drives: give each "
                                     "its pins, gpio<data>,<clock>"
                                   : "two strips in one place: " + place;
            return false;
        }
    }
    return true;
}

// `text` must not be null. An empty list, or a semicolon at the end, yields an empty entry and
// fails for want of a place.
bool parseStripSpecs(const char *text, std::vector<StripSpec> *specs, std::string *why) {
    std::vector<StripSpec> made;
    std::string list = text;
    size_t start = 0;
    for (;;) {
        size_t semicolon = list.find(';', start);
        StripSpec spec;
        if (!parseStripSpec(
                list.substr(start, semicolon == std::string::npos ? semicolon : semicolon - start),
                &spec, why)) {
            return false;
        }
        made.push_back(spec);
        if (semicolon == std::string::npos) break;
        start = semicolon + 1;
    }
    if (!checkStripList(made, why)) return false;
    *specs = made;
    return true;
}

std::string placeOf(const StripSpec &spec) {
    if (spec.wires == StripSpec::Wires::gpio) {
        // One known pin is not enough: until both are set the place reads as plain "gpio".
        if (spec.dataPin < 0 || spec.clockPin < 0) return "gpio";
        return "gpio" + std::to_string(spec.dataPin) + "," + std::to_string(spec.clockPin);
    }
    std::string place = "spi" + std::to_string(spec.bus);
    if (spec.gate >= 0) place += "-ce" + std::to_string(spec.gate);
    return place;
}

std::string specText(const StripSpec &spec) {
    std::string text = placeOf(spec);
    // Only what was set is written; a negative count or an empty order means that StripFeed uses
    // the scenario's.
    if (spec.leds >= 0) text += ":leds=" + std::to_string(spec.leds);
    if (!spec.order.empty()) text += ":order=" + spec.order;
    return text;
}

std::string specListText(const std::vector<StripSpec> &specs) {
    std::string text;
    for (const StripSpec &spec : specs) text += (text.empty() ? "" : ";") + specText(spec);
    return text;
}

}  // namespace glowsim
