#include "timeline_png.h"

#include <png.h>

#include <algorithm>

namespace glowsim {

void TimelinePng::addFrame(const std::vector<Led> &leds) {
    std::vector<uint8_t> row;
    row.reserve(leds.size() * 3);
    for (const Led &led : leds) {
        Led light = shownLight(led);
        row.push_back(light.r);
        row.push_back(light.g);
        row.push_back(light.b);
    }
    width_ = std::max(width_, leds.size());
    rows_.push_back(std::move(row));
}

bool TimelinePng::write(const std::string &path, std::string &error) const {
    if (rows_.empty() || width_ == 0) {
        error = "no frame with LEDs to draw";
        return false;
    }
    // A strip that grew during the run leaves its early rows short: the LEDs
    // not there yet are drawn dark.
    const size_t stride = width_ * 3;
    std::vector<uint8_t> pixels(stride * rows_.size(), 0);
    for (size_t y = 0; y < rows_.size(); ++y)
        std::copy(rows_[y].begin(), rows_[y].end(), pixels.begin() + long(y * stride));

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width_);
    image.height = png_uint_32(rows_.size());
    image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), png_int_32(stride),
                                 nullptr)) {
        error = image.message[0] ? image.message : "libpng failed";
        png_image_free(&image);
        return false;
    }
    return true;
}

}  // namespace glowsim
