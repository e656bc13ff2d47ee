/*
 * Finds the rows of a picture that changed and redraws just the window pixels that depend on them.
 * Comparing two pictures gives bands; the scaler, once configured for a source size and a place,
 * maps each band to target columns and rows through its tap tables. Each source row needed is
 * first stretched sideways into a buffer, then two such rows are mixed into a window row.
 */
#include "host/window/picture_scaler.h"

#include <algorithm>

namespace karomix::host {

namespace {

// Mixes two pixels channel by channel, `weight` 256ths of `b`.
std::uint32_t blend(std::uint32_t a, std::uint32_t b, int weight) {
    if (weight == 0 || a == b) return a;
    const auto w = static_cast<std::uint32_t>(weight), v = tap_one - w;
    // Two channels are mixed in one multiplication. The mask leaves 16 bits for each, and as the
    // weights add up to 256 the sum is at most 255 * 256 = 65280, so nothing carries into the
    // neighbour. The result is rounded down: 0 and 255 at weight 64 give 16320 >> 8 = 63.
    const std::uint32_t odd = (((a & 0x00FF00FFu) * v + (b & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu;
    // The other two channels are moved down for the multiplication; their results then already lie
    // in the upper byte of each half, so no shift back is needed.
    const std::uint32_t even = ((((a >> 8) & 0x00FF00FFu) * v + ((b >> 8) & 0x00FF00FFu) * w)) & 0xFF00FF00u;
    return odd | even;
}

}  // namespace

void add_changed_row(std::vector<ChangedBand>& bands, int y, const std::uint8_t* before, const std::uint8_t* after,
                     int width) {
    const auto [first, end] = differing_span(before, after, width);
    if (first == end) return;
    // Only the last band is looked at, so rows must be added from top to bottom. The joined band
    // takes the widest columns: row 5 changed at column 10 and row 6 at column 300 give rows [5,
    // 7), columns [10, 301).
    if (!bands.empty() && bands.back().end_row == y) {
        ChangedBand& band = bands.back();
        band.end_row = y + 1;
        band.first_column = std::min(band.first_column, first);
        band.end_column = std::max(band.end_column, end);
    } else {
        bands.push_back({y, y + 1, first, end});
    }
}

std::vector<ChangedBand> changed_bands(const ColourPicture& before, const ColourPicture& after) {
    std::vector<ChangedBand> bands;
    const int width = after.width;
    for (int y = 0; y < after.height; ++y) {
        const std::size_t offset = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        add_changed_row(bands, y, before.colours.data() + offset, after.colours.data() + offset, width);
    }
    return bands;
}

void PictureScaler::configure(int source_width, int source_height, const Rect& place, Scaling scaling) {
    place_ = place;
    source_width_ = source_width;
    source_height_ = source_height;
    columns_ = axis_taps(source_width, place.width, scaling);
    rows_ = axis_taps(source_height, place.height, scaling);
    // A negative width would turn into a huge size in the conversion, hence the lower limit of 0.
    upper_.resize(static_cast<std::size_t>(std::max(place.width, 0)));
    lower_.resize(upper_.size());
}

// A tap reads its first pixel, and the one after it only when its weight is above 0. A tap at 9
// with weight 64 is therefore included when just pixel 10 changed. Without readers the range is
// empty.
std::pair<int, int> PictureScaler::targets_reading(const std::vector<AxisTap>& taps, int first, int end) {
    const auto reads = [first, end](const AxisTap& tap) {
        return (tap.first >= first && tap.first < end) || (tap.weight > 0 && tap.first + 1 >= first && tap.first + 1 < end);
    };
    // Taps rise with the target index, so the readers form one run.
    const auto begin = std::find_if(taps.begin(), taps.end(), reads);
    auto stop = begin;
    while (stop != taps.end() && reads(*stop)) ++stop;
    return {static_cast<int>(begin - taps.begin()), static_cast<int>(stop - taps.begin())};
}

void PictureScaler::scale_row(const std::uint8_t* source, const PixelPalette& palette, int first, int end,
                              std::uint32_t* out) const {
    for (int x = first; x < end; ++x) {
        const AxisTap& tap = columns_[static_cast<std::size_t>(x)];
        const std::uint32_t left = palette[source[tap.first] & 15];
        // At weight 0 the right neighbour is not even read; for the last column it would lie past
        // the end of the row.
        out[x] = tap.weight == 0 ? left : blend(left, palette[source[tap.first + 1] & 15], tap.weight);
    }
}

Rect PictureScaler::draw(const ColourPicture& picture, const PixelPalette& palette, const ChangedBand& band,
                         std::uint32_t* pixels, int pitch) const {
    // The tap tables fit only the configured size, so a picture of another size draws nothing and
    // gives an empty area.
    if (picture.width != source_width_ || picture.height != source_height_ || place_.width <= 0) return {};
    const auto [first_x, end_x] = targets_reading(columns_, band.first_column, band.end_column);
    const auto [first_y, end_y] = targets_reading(rows_, band.first_row, band.end_row);
    if (first_x >= end_x || first_y >= end_y) return {};
    const std::uint8_t* colours = picture.colours.data();
    // No row is buffered yet: what an earlier call left covers other columns or another picture.
    // The buffers belong to the scaler and change even in this const method, so two draws on one
    // scaler must not overlap in time.
    int upper_row = -1, lower_row = -1;
    for (int y = first_y; y < end_y; ++y) {
        const AxisTap& tap = rows_[static_cast<std::size_t>(y)];
        // Consecutive target rows mostly read the same source rows.
        if (tap.first != upper_row) {
            // One source row further down, the old lower row becomes the upper one. Going from
            // rows 0 and 1 to rows 1 and 2, the swap leaves only row 2 to be scaled.
            if (tap.first == lower_row) {
                std::swap(upper_, lower_);
                std::swap(upper_row, lower_row);
            } else {
                scale_row(colours + tap.first * picture.width, palette, first_x, end_x, upper_.data());
                upper_row = tap.first;
            }
        }
        std::uint32_t* out = pixels + static_cast<std::ptrdiff_t>(place_.y + y) * pitch + place_.x;
        // An unmixed row is copied without touching the row below, which does not exist for the
        // last row of the picture.
        if (tap.weight == 0) {
            std::copy(upper_.begin() + first_x, upper_.begin() + end_x, out + first_x);
            continue;
        }
        if (tap.first + 1 != lower_row) {
            scale_row(colours + (tap.first + 1) * picture.width, palette, first_x, end_x, lower_.data());
            lower_row = tap.first + 1;
        }
        for (int x = first_x; x < end_x; ++x) {
            out[x] = blend(upper_[static_cast<std::size_t>(x)], lower_[static_cast<std::size_t>(x)], tap.weight);
        }
    }
    return {place_.x + first_x, place_.y + first_y, end_x - first_x, end_y - first_y};
}

}  // namespace karomix::host
