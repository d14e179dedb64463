// A picture of a run: one row per frame, one column per LED, each pixel the
// light that LED gave in that frame. Rows are kept until the end, when the
// image size is known, and written with libpng.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "record_reader.h"

namespace glowsim {

class TimelinePng {
  public:
    void addFrame(const std::vector<Led> &leds);

    // False, with `error` set, when the file cannot be written or there is no
    // frame to draw.
    bool write(const std::string &path, std::string &error) const;

  private:
    std::vector<std::vector<uint8_t>> rows_;  // RGB triples, as long as that frame's strip
    size_t width_ = 0;
};

}  // namespace glowsim
