// A picture of a run: time runs down, the strip across, each LED a square of
// the light it gave. A row is a frame, or a fixed step of time that repeats
// the frame shown then. Frames are kept until the end, when the image size is
// known, and written with libpng a row at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "record_reader.h"

namespace glowsim {

enum class PngRows { frames, time };

struct PngSettings {
    // Pixels per LED each way: a 60-LED strip comes out 600 pixels wide.
    unsigned scale = 10;
    PngRows rows = PngRows::frames;
};

class TimelinePng {
  public:
    // One row of the time axis.
    static constexpr double secondsPerRow = 1.0 / 30;

    explicit TimelinePng(const PngSettings &settings) : settings_(settings) {}

    // `at`: when the frame was shown, for the time axis.
    void addFrame(const std::vector<Led> &leds, std::chrono::steady_clock::time_point at);

    // False, with `error` set, when the file cannot be written or there is no
    // frame to draw.
    bool write(const std::string &path, std::string &error) const;

  private:
    // The frame each row of the picture shows.
    std::vector<size_t> rowFrames() const;

    PngSettings settings_;
    std::vector<std::vector<uint8_t>> frames_;  // RGB triples, as long as that frame's strip
    std::vector<std::chrono::steady_clock::time_point> shownAt_;
    size_t width_ = 0;  // in LEDs
};

}  // namespace glowsim
