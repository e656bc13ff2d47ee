// Where the screen's picture sits in the window, how it is scaled, and which
// screen pixel lies under a point of the window.
#pragma once
#include <string_view>
#include <vector>

namespace karomix::host {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

struct ScreenPixel {
    int x = 0, y = 0;
    bool operator==(const ScreenPixel&) const = default;
};

// How the 640 x 480 (or 640 x 400 text) picture is scaled to its place.
//   sharp:   each pixel blown up to the next whole multiple, then smoothed
//            down, so that every pixel column and row keeps the same width
//   integer: the largest whole multiple of 640 x 480 that fits, black around
//   nearest: each window pixel shows the screen pixel under its centre
enum class Scaling { sharp, integer, nearest };

// The picture is shown at 4:3 as on a monitor (the 640 x 400 text screen is
// stretched to the same shape), centred, with black bars beside or above.
Rect picture_rect(int window_width, int window_height, Scaling scaling);

// The screen pixel (of a screen `screen_width` x `screen_height`) under the
// window point (x, y); points on the bars give the nearest edge pixel.
ScreenPixel screen_pixel_at(int x, int y, const Rect& picture, int screen_width, int screen_height);

// The largest whole scale up to `preferred` at which 640 x 480 fits in the
// given desktop area, at least 1.
int fitting_scale(int preferred, int desktop_width, int desktop_height);

// The smallest window: 640 x 480, or the desktop where that is smaller.
Rect minimum_window(int desktop_width, int desktop_height);

// What one target pixel along an axis shows: source pixel `first`, mixed with
// `first + 1` by `weight` 256ths.
struct AxisTap {
    int first = 0;
    int weight = 0;
    bool operator==(const AxisTap&) const = default;
};
constexpr int tap_one = 256;

// The taps of `target` pixels showing `source` pixels. Sharp scaling averages
// each target pixel's area over the source: that is the same as blowing each
// source pixel up to a whole multiple and smoothing the result down.
std::vector<AxisTap> axis_taps(int source, int target, Scaling scaling);

}  // namespace karomix::host
