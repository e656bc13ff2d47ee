/*
 * Plain arithmetic on a 640 x 480 base with no shared state, so calls can come in any order. A
 * window size becomes a centred picture rectangle, and that rectangle turns window points back
 * into screen pixels. Other calculations pick a window scale and a smallest size for a desktop,
 * and list for each target pixel of an axis which source pixels it shows.
 */
#include "host/media/viewport.h"

#include <algorithm>
#include <cstdint>

namespace karomix::host {

namespace {
constexpr int picture_width = 640;
constexpr int picture_height = 480;
}  // namespace

Rect picture_rect(int window_width, int window_height, Scaling scaling) {
    Rect rect;
    if (window_width <= 0 || window_height <= 0) return rect;
    // 0 when not even 640 x 480 fits: integer scaling then fills the window as the others do, so
    // 600 x 400 gives 533 x 400 at x 33.
    const int whole = std::min(window_width / picture_width, window_height / picture_height);
    if (scaling == Scaling::integer && whole >= 1) {
        rect.width = picture_width * whole;
        rect.height = picture_height * whole;
    } else if (std::int64_t{window_width} * 3 <= std::int64_t{window_height} * 4) {
        rect.width = window_width;
        rect.height = window_width * 3 / 4;
    } else {
        rect.height = window_height;
        rect.width = window_height * 4 / 3;
    }
    rect.x = (window_width - rect.width) / 2;
    rect.y = (window_height - rect.height) / 2;
    return rect;
}

ScreenPixel screen_pixel_at(int x, int y, const Rect& picture, int screen_width, int screen_height) {
    if (picture.width <= 0 || picture.height <= 0) return {};
    const auto map = [](int at, int start, int length, int pixels) {
        const std::int64_t offset = std::int64_t{at} - start;
        // Division truncates toward zero, so points well left of or above the picture would give
        // negative pixels without this. Inside, at 243 with start 240, length 1440 and 640 pixels,
        // 3 * 640 / 1440 gives pixel 1.
        if (offset < 0) return 0;
        return static_cast<int>(std::min<std::int64_t>(offset * pixels / length, pixels - 1));
    };
    return {map(x, picture.x, picture.width, screen_width), map(y, picture.y, picture.height, screen_height)};
}

int fitting_scale(int preferred, int desktop_width, int desktop_height) {
    int scale = std::max(preferred, 1);
    while (scale > 1 && (picture_width * scale > desktop_width || picture_height * scale > desktop_height)) --scale;
    return scale;
}

Rect minimum_window(int desktop_width, int desktop_height) {
    Rect rect;
    // Each axis falls back to the picture's size on its own when the desktop's is zero or less.
    rect.width = desktop_width > 0 ? std::min(picture_width, desktop_width) : picture_width;
    rect.height = desktop_height > 0 ? std::min(picture_height, desktop_height) : picture_height;
    return rect;
}

std::vector<AxisTap> axis_taps(int source, int target, Scaling scaling) {
    std::vector<AxisTap> taps(static_cast<std::size_t>(std::max(target, 0)));
    if (source <= 0 || target <= 0) return taps;
    for (int o = 0; o < target; ++o) {
        AxisTap& tap = taps[static_cast<std::size_t>(o)];
        if (scaling != Scaling::sharp) {
            // The source pixel under the target pixel's centre.
            tap.first = static_cast<int>((std::int64_t{2} * o + 1) * source / (std::int64_t{2} * target));
            continue;
        }
        // The target pixel covers [o, o + 1) x source / target of the source, in
        // units of 1 / target source pixels: [o x source, (o + 1) x source).
        const std::int64_t start = std::int64_t{o} * source;
        const std::int64_t end = start + source;
        tap.first = static_cast<int>(start / target);
        const std::int64_t boundary = (std::int64_t{tap.first} + 1) * target;
        // Showing 640 pixels on 1440, target 2 covers 1280 to 1920 with the boundary at 1440: 480
        // of its 640 units lie in pixel 1, a weight of 192. The last source pixel has no next one
        // to mix in.
        if (end > boundary && tap.first + 1 < source) {
            // Shrinking below one pixel a pixel mixes more than two; the rest
            // beyond the next one counts as that one.
            const std::int64_t covered = end - boundary;
            tap.weight = static_cast<int>((covered * tap_one + source / 2) / source);
        }
    }
    return taps;
}

}  // namespace karomix::host
