/*
 * Turns trouble seen in frames, SPI requests, kernel messages and board errors into warning text
 * for the sink. Most of it goes through report, which prints the first case of a kind and only
 * counts the later ones; summary then gives the totals. A frame is checked for bad start bits, for
 * data beyond the strip's end, and for LEDs that never took their new colour.
 */
#include "warnings.h"

#include <algorithm>

#include "strip_specs.h"

namespace glowsim {

namespace {

// Gives only the lowest and highest index, in whatever order they come, so 3 and 9 read as "LEDs
// 3-9" even when those between are not listed.
std::string ledRange(const std::vector<uint32_t> &indexes) {
    if (indexes.empty()) return "";
    uint32_t lo = *std::min_element(indexes.begin(), indexes.end());
    uint32_t hi = *std::max_element(indexes.begin(), indexes.end());
    if (lo == hi) return "LED " + std::to_string(lo);
    return "LEDs " + std::to_string(lo) + "-" + std::to_string(hi);
}

std::string framePrefix(const Frame &frame) {
    return "glowsim: warning: frame " + std::to_string(frame.number) + ": ";
}

// The LEDs below `sent` that did not take a new LED frame.
std::vector<uint32_t> unlatchedBelow(const Frame &frame, size_t sent) {
    // Latched indexes at or above `sent` are skipped, as they would fall outside this vector. With
    // 4 sent and 0, 1 and 3 latched, the result is 2.
    std::vector<bool> took(sent, false);
    for (uint32_t i : frame.latched)
        if (i < sent) took[i] = true;
    std::vector<uint32_t> missing;
    for (size_t i = 0; i < sent; ++i)
        if (!took[i]) missing.push_back(uint32_t(i));
    return missing;
}

}  // namespace

void StripWarnings::report(Kind &kind, const std::string &firstText) {
    // The old count decides, so the text goes out once while the count still rises for every call.
    if (kind.count++ == 0) sink_(firstText);
}

void StripWarnings::check(const Frame &frame) {
    const int64_t sentLeds = frame.sentLeds;
    const size_t fixedLength = frame.stripLeds;
    if (!frame.malformed.empty())
        report(malformed_, framePrefix(frame) + ledRange(frame.malformed) +
                               ": LED frame without its 111 start bits, which real LEDs may "
                               "show wrongly\n");

    // Compared as signed numbers: a negative sentLeds cast to unsigned would look like a huge
    // overrun. A fixedLength of 0 sets no limit.
    if (fixedLength && sentLeds > int64_t(fixedLength)) {
        report(overlong_, framePrefix(frame) + "the program sent " + std::to_string(sentLeds) +
                              " LEDs to a strip of " + std::to_string(fixedLength) +
                              "; the rest run off its end\n");
    }

    // Only LEDs that were sent, lie on the strip and are in the frame can be missing a colour. If
    // 70 are sent to a strip of 60, the last ten count as overlong, not as unlatched.
    size_t reachable = sentLeds < 0 ? 0 : size_t(sentLeds);
    if (fixedLength) reachable = std::min(reachable, fixedLength);
    reachable = std::min(reachable, frame.leds.size());
    std::vector<uint32_t> missing = unlatchedBelow(frame, reachable);
    if (!missing.empty()) {
        bool one = missing.size() == 1;
        report(unlatched_, framePrefix(frame) + ledRange(missing) +
                               (one ? " still shows" : " still show") +
                               " the frame before: the end frame was too short to clock " +
                               (one ? "its colour" : "their colours") + " through\n");
    } else if (frame.cutShort) {
        // Shares its kind with the branch above, so a frame adds at most one to that count.
        report(unlatched_, framePrefix(frame) +
                               "the frame ended while an LED was still taking its colour: "
                               "the end frame was too short\n");
    }
}

// Goes straight to the sink with a total the caller already has, so it is not limited to one
// warning and does not appear in summary.
void StripWarnings::unreadableRecord(uint64_t lines, const std::string &first) {
    if (lines)
        sink_("glowsim: warning: " + std::to_string(lines) +
              " record line(s) could not be read, the first: " + first + "\n");
}

void StripWarnings::kernelLog(const std::string &text) {
    // Other kernel messages are dropped without being counted.
    if (text.find("Bufferless transfer") == std::string::npos) return;
    report(bufferless_, "glowsim: warning: kernel: " + text +
                            ": an SPI transfer without a transmit buffer puts nothing on the "
                            "wire\n");
}

void StripWarnings::boardError(const std::string &kind, const std::string &text) {
    if (kind == "ram_mapped") {
        // Both branches use one kind: whichever error comes first is printed, and the other only
        // adds to the count.
        report(strayMapping_, "glowsim: warning: " + text +
                                  ": the program's register writes land in memory, and no pin "
                                  "moves\n");
    } else {
        report(strayMapping_, "glowsim: warning: " + text + ": no pin moves\n");
    }
}

void StripWarnings::spiRequest(const SpiRequest &r) {
    // The bus test also guards the cast to unsigned below, where -1 would become a huge bus
    // number.
    if (!r.stripsKnown || !r.strips.empty() || r.bus < 0) return;
    const std::string bus = std::to_string(r.bus);
    const std::string line =
        r.chipSelect < 0 ? "no CE line driven" : "CE" + std::to_string(r.chipSelect) + " asserted";
    StripSpec strip;
    strip.bus = unsigned(r.bus);
    strip.gate = r.chipSelect;
    report(unreached_, "glowsim: warning: the program's SPI requests on " + r.device + " (bus " +
                           bus + ", " + line + ") reach no strip: try --strip " + placeOf(strip) +
                           "\n");
}

void StripWarnings::missingSpiDevice(const std::string &path) {
    // A second missing path raises the count but is not named.
    report(missingDevice_, "glowsim: warning: the board has no " + path +
                               ", as a Pi without the overlay that makes it: name the overlay "
                               "with --spi, or hang a strip on that bus with --strip\n");
}

std::string StripWarnings::summary() const {
    std::string out;
    // The order of this list is the order of the lines, whichever trouble came first. Kinds that
    // never occurred are left out, so a run without warnings gives an empty string.
    for (const Kind *kind : {&malformed_, &unlatched_, &overlong_, &bufferless_, &strayMapping_,
                             &unreached_, &missingDevice_})
        if (kind->count)
            out += "glowsim: " + std::to_string(kind->count) + " " + kind->noun +
                   (kind->count == 1 ? " " : "s ") + kind->what + "\n";
    return out;
}

}  // namespace glowsim
