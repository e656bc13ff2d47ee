#include "host/viewport.h"

#include <algorithm>
#include <cstdint>

namespace karomix::host {

namespace {
constexpr int picture_width = 640;
constexpr int picture_height = 480;
}  // namespace

Rect picture_rect(int window_width, int window_height, int scale) {
    Rect rect;
    if (window_width <= 0 || window_height <= 0) return rect;
    if (scale > 0 && picture_width * scale <= window_width && picture_height * scale <= window_height) {
        rect.width = picture_width * scale;
        rect.height = picture_height * scale;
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

}  // namespace karomix::host
