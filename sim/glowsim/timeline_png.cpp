#include "timeline_png.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "render.h"

namespace glowsim {

namespace {

using std::chrono::duration;

// Between the LEDs of a picture at least this big, a seam of the background,
// so that neighbours of one colour still read as separate LEDs.
constexpr unsigned smallestScaleWithSeams = 4;
constexpr uint8_t seamGrey = 28;

struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[128] = "";

    static void onError(png_structp png, png_const_charp text) {
        auto *self = static_cast<PngWriter *>(png_get_error_ptr(png));
        std::snprintf(self->message, sizeof self->message, "%s", text);
        longjmp(png_jmpbuf(png), 1);
    }
    static void onWarning(png_structp, png_const_charp) {}
};

// Kept free of C++ objects with destructors: libpng leaves it by longjmp on
// an error.
bool writeRows(PngWriter &w, FILE *file, png_uint_32 width, png_uint_32 height,
               const std::vector<uint8_t> *const *rows, unsigned scale) {
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w, PngWriter::onError,
                                    PngWriter::onWarning);
    if (!w.png) return false;
    w.info = png_create_info_struct(w.png);
    if (!w.info) return false;
    if (setjmp(png_jmpbuf(w.png))) return false;
    png_init_io(w.png, file);
    png_set_IHDR(w.png, w.info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(w.png, w.info);
    for (png_uint_32 y = 0; y < height; ++y) png_write_row(w.png, rows[y / scale]->data());
    png_write_end(w.png, w.info);
    return true;
}

}  // namespace

void TimelinePng::addFrame(const std::vector<Led> &leds, std::chrono::steady_clock::time_point at) {
    std::vector<uint8_t> row;
    row.reserve(leds.size() * 3);
    for (const Led &led : leds) {
        const DrawnColour light = drawnColour(led);
        row.push_back(light.r);
        row.push_back(light.g);
        row.push_back(light.b);
    }
    width_ = std::max(width_, leds.size());
    frames_.push_back(std::move(row));
    shownAt_.push_back(at);
}

std::vector<size_t> TimelinePng::rowFrames() const {
    std::vector<size_t> rows;
    if (settings_.rows == PngRows::frames) {
        for (size_t i = 0; i < frames_.size(); ++i) rows.push_back(i);
        return rows;
    }
    // Row k shows the strip as it was k steps after the first frame; the
    // last row reaches the last frame.
    double span = duration<double>(shownAt_.back() - shownAt_.front()).count();
    size_t count = size_t(std::ceil(span / secondsPerRow)) + 1;
    size_t shown = 0;
    for (size_t k = 0; k < count; ++k) {
        auto at =
            shownAt_.front() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   duration<double>(k * secondsPerRow));
        while (shown + 1 < frames_.size() && shownAt_[shown + 1] <= at) ++shown;
        rows.push_back(shown);
    }
    rows.back() = frames_.size() - 1;
    return rows;
}

bool TimelinePng::write(const std::string &path, std::string &error) const {
    if (frames_.empty() || width_ == 0) {
        error = "no frame with LEDs to draw";
        return false;
    }
    const unsigned scale = std::max(1u, settings_.scale);
    const bool seams = scale >= smallestScaleWithSeams;
    // Each distinct frame is widened once; rows of the time axis share them.
    // A strip that grew during the run leaves its early frames short: the
    // LEDs not there yet are drawn dark.
    std::vector<std::vector<uint8_t>> wide(frames_.size());
    for (size_t f = 0; f < frames_.size(); ++f) {
        std::vector<uint8_t> &out = wide[f];
        out.assign(width_ * scale * 3, 0);
        for (size_t led = 0; led < width_; ++led)
            for (unsigned x = 0; x < scale; ++x) {
                uint8_t *px = &out[(led * scale + x) * 3];
                if (seams && x == scale - 1) {
                    px[0] = px[1] = px[2] = seamGrey;
                } else if (led * 3 < frames_[f].size()) {
                    std::memcpy(px, &frames_[f][led * 3], 3);
                }
            }
    }
    std::vector<size_t> order = rowFrames();
    std::vector<const std::vector<uint8_t> *> rows;
    for (size_t f : order) rows.push_back(&wide[f]);

    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    PngWriter w;
    bool ok = writeRows(w, file, png_uint_32(width_ * scale), png_uint_32(rows.size() * scale),
                        rows.data(), scale);
    png_destroy_write_struct(&w.png, &w.info);
    if (!ok) error = w.message[0] ? w.message : "libpng failed";
    if (std::fclose(file) != 0 && ok) {
        error = std::strerror(errno);
        ok = false;
    }
    // Half a picture would pass for the whole run.
    if (!ok) std::remove(path.c_str());
    return ok;
}

}  // namespace glowsim
