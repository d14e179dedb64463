#include "render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "led_chain.h"

namespace glowsim {

namespace {

constexpr uint8_t cubeLevels[6] = {0, 95, 135, 175, 215, 255};

int nearestCubeStep(uint8_t v) {
    if (v < 48) return 0;
    if (v < 115) return 1;
    return std::min(5, (v - 35) / 40);
}

int squaredDistance(int r1, int g1, int b1, int r2, int g2, int b2) {
    return (r1 - r2) * (r1 - r2) + (g1 - g2) * (g1 - g2) + (b1 - b2) * (b1 - b2);
}

// An unlit LED still shows where it sits on the strip, as it does on a real
// one with the room lights on.
constexpr uint8_t unlitGrey = 78;
const char *const litCell[] = {"", "\xe2\x96\x88", "\xe2\x96\x88\xe2\x96\x88"};  // █
const char *const unlitCell[] = {"", "\xc2\xb7", "\xc2\xb7 "};                   // ·

std::string colourEscape(uint8_t r, uint8_t g, uint8_t b, ColourMode mode) {
    char buf[32];
    if (mode == ColourMode::trueColour)
        std::snprintf(buf, sizeof buf, "\x1b[38;2;%u;%u;%um", r, g, b);
    else
        std::snprintf(buf, sizeof buf, "\x1b[38;5;%dm", paletteIndex(r, g, b));
    return buf;
}

std::string trimmedDecimal(double v, int decimals) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    std::string s = buf;
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    return s;
}

}  // namespace

DrawnColour drawnColour(const Led &led) {
    const LedColour latched{led.r, led.g, led.b, led.brightness};
    const LedLight light = latched.light();
    auto drawn = [](double share) { return uint8_t(std::lround(share * 255)); };
    return {drawn(light.r), drawn(light.g), drawn(light.b)};
}

int paletteIndex(uint8_t r, uint8_t g, uint8_t b) {
    int cr = nearestCubeStep(r), cg = nearestCubeStep(g), cb = nearestCubeStep(b);
    int cubeDistance = squaredDistance(r, g, b, cubeLevels[cr], cubeLevels[cg], cubeLevels[cb]);
    int average = (r + g + b) / 3;
    int greyStep = average > 238 ? 23 : std::max(0, (average - 3) / 10);
    int grey = 8 + 10 * greyStep;
    int greyDistance = squaredDistance(r, g, b, grey, grey, grey);
    if (greyDistance < cubeDistance) return 232 + greyStep;
    return 16 + 36 * cr + 6 * cg + cb;
}

Layout layoutStrip(size_t leds, unsigned columns, unsigned maxRows) {
    Layout layout;
    if (leds == 0 || columns == 0 || maxRows == 0) return layout;
    for (unsigned width : {2u, 1u}) {
        unsigned fit = std::max(1u, columns / width);
        size_t rows = (leds + fit - 1) / fit;
        if (rows <= maxRows || width == 1) {
            layout.cellWidth = width;
            layout.rows = unsigned(std::min<size_t>(rows, maxRows));
            // Balanced rows read better than a long one and a stub.
            size_t balancedRows = std::max<size_t>(1, rows);
            layout.perRow = unsigned((leds + balancedRows - 1) / balancedRows);
            size_t shown = std::min(leds, size_t(layout.perRow) * layout.rows);
            layout.hidden = leds - shown;
            return layout;
        }
    }
    return layout;
}

std::string renderLedRows(const std::vector<Led> &leds, const Layout &layout, ColourMode mode) {
    std::string out;
    size_t i = 0;
    for (unsigned row = 0; row < layout.rows; ++row) {
        std::string last;
        for (unsigned k = 0; k < layout.perRow && i < leds.size(); ++k, ++i) {
            const DrawnColour light = drawnColour(leds[i]);
            bool unlit = light.r == 0 && light.g == 0 && light.b == 0;
            std::string escape = unlit ? colourEscape(unlitGrey, unlitGrey, unlitGrey, mode)
                                       : colourEscape(light.r, light.g, light.b, mode);
            // Neighbours of one colour share one escape: long strips of one
            // colour cost a few bytes a row instead of one escape per LED.
            if (escape != last) out += escape;
            last = escape;
            out += unlit ? unlitCell[layout.cellWidth] : litCell[layout.cellWidth];
        }
        out += "\x1b[0m\x1b[K\n";
    }
    return out;
}

std::string formatRate(uint64_t hz) {
    if (hz >= 1000000) return trimmedDecimal(hz / 1e6, 2) + " MHz";
    if (hz >= 1000) return trimmedDecimal(hz / 1e3, 2) + " kHz";
    return std::to_string(hz) + " Hz";
}

std::string formatDuration(uint64_t ns) {
    if (ns >= 1000000000) return trimmedDecimal(ns / 1e9, 2) + " s";
    if (ns >= 1000000) return trimmedDecimal(ns / 1e6, 2) + " ms";
    if (ns >= 1000) return trimmedDecimal(ns / 1e3, 0) + " \xc2\xb5s";
    return std::to_string(ns) + " ns";
}

namespace {

// One piece of the status line, with a shorter form for a narrow terminal.
// Pieces are dropped from the least needed up when even the short forms do
// not fit.
struct StatusPart {
    std::string full, brief;
    int need;  // 0: always kept; higher: dropped sooner
};

std::vector<StatusPart> statusParts(const Status &s) {
    std::vector<StatusPart> parts;
    std::string frames = std::to_string(s.frames);
    parts.push_back({"frame " + frames, "#" + frames, 0});
    if (s.fps >= 0) {
        std::string fps = trimmedDecimal(s.fps, 1) + " fps";
        parts.push_back({fps, fps, 4});
    }
    // The strip's place names it; a record made before places had only the
    // transport.
    const std::string &where = s.strip.empty() ? s.transport : s.strip;
    if (!where.empty()) {
        std::string rate = s.speedHz ? formatRate(s.speedHz) : "";
        std::string full = where + (s.speedHz ? " at " + rate : "");
        // A bit-banged clock runs as fast as the simulator traces the
        // registers, which says nothing of the rate on a board.
        if (s.speedHz && s.transport == "gpio") full += " in the simulator";
        std::string brief = where + (s.speedHz ? " " + rate : "");
        // Worth a look when it happens: the frame did not fit one request.
        if (s.messages > 1) {
            full += " in " + std::to_string(s.messages) + " messages";
            brief += " x" + std::to_string(s.messages);
        }
        if (s.writes) {
            full += " in " + std::to_string(s.writes) + " writes";
            brief += " x" + std::to_string(s.writes);
        }
        parts.push_back({full, brief, 5});
    }
    if (s.frames) {
        std::string wire = formatDuration(s.wireNs);
        parts.push_back({wire + " on the wire", wire, 6});
    }
    std::string leds = std::to_string(s.leds) + " LEDs";
    if (s.hidden) {
        std::string hidden = std::to_string(s.hidden) + " not shown";
        parts.push_back({leds + " (" + hidden + ")", leds, 3});
        parts.push_back({"", hidden, 2});  // the full form has it with the LED count
    } else {
        parts.push_back({leds, leds, 3});
    }
    if (s.ended) {
        std::string end = s.end.text();
        parts.push_back({end, end, 1});
    }
    return parts;
}

}  // namespace

std::string renderStatus(const Status &s, bool plain, unsigned columns) {
    const std::string dot = plain ? ", " : "\x1b[2m \xc2\xb7 \x1b[22m";
    std::vector<StatusPart> parts = statusParts(s);
    auto join = [&](bool brief, int mostNeed) {
        std::string out;
        bool first = true;
        for (const StatusPart &p : parts) {
            const std::string &text = brief ? p.brief : p.full;
            if (p.need > mostNeed || text.empty()) continue;
            if (!first) out += dot;
            out += first && !plain ? "\x1b[1m" + text + "\x1b[22m" : text;
            first = false;
        }
        return out;
    };
    std::string out = join(false, 6);
    if (columns && visibleWidth(out) > columns) {
        for (int mostNeed = 6; mostNeed >= 0; --mostNeed) {
            out = join(true, mostNeed);
            if (visibleWidth(out) <= columns) break;
        }
        out = fitToWidth(out, columns);
    }
    out += plain ? "\n" : "\x1b[0m\x1b[K\n";
    return out;
}

namespace {

// Length of the escape sequence or UTF-8 character that starts at `i`, and
// whether it shows on the screen.
size_t unitAt(const std::string &s, size_t i, bool &visible) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0x1b && i + 1 < s.size() && s[i + 1] == '[') {
        visible = false;
        size_t j = i + 2;
        while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7e)) ++j;
        return std::min(s.size(), j + 1) - i;
    }
    visible = c != '\n' && c != '\r';
    size_t n = 1;
    while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
    return n;
}

}  // namespace

unsigned visibleWidth(const std::string &line) {
    unsigned width = 0;
    bool visible;
    for (size_t i = 0; i < line.size(); i += unitAt(line, i, visible))
        if (unitAt(line, i, visible) && visible) ++width;
    return width;
}

std::string fitToWidth(const std::string &line, unsigned columns) {
    std::string out;
    unsigned width = 0;
    bool visible;
    for (size_t i = 0; i < line.size();) {
        size_t n = unitAt(line, i, visible);
        if (!visible || width < columns) out.append(line, i, n);
        if (visible) ++width;
        i += n;
    }
    return out;
}

std::string ledHex(const Led &led) {
    char buf[16];
    // The 5-bit brightness of a dark LED changes nothing anyone sees.
    bool dark = led.r == 0 && led.g == 0 && led.b == 0;
    if (led.brightness == 31 || dark)
        std::snprintf(buf, sizeof buf, "%02x%02x%02x", led.r, led.g, led.b);
    else
        std::snprintf(buf, sizeof buf, "%02x%02x%02x/%u", led.r, led.g, led.b, led.brightness);
    return buf;
}

std::string summaryLine(const Frame &frame, bool nameStrip) {
    std::string out = "frame " + std::to_string(frame.number);
    if (nameStrip && !frame.strip.empty()) out += " on " + frame.strip;
    out += ":";
    for (const Led &led : frame.leds) out += " " + ledHex(led);
    out += "\n";
    return out;
}

}  // namespace glowsim
