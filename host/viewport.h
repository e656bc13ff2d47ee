// Where the screen's picture sits in the window, and which screen pixel lies
// under a point of the window.
#pragma once

namespace karomix::host {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

struct ScreenPixel {
    int x = 0, y = 0;
    bool operator==(const ScreenPixel&) const = default;
};

// The picture is shown at 4:3 as on a monitor (the 640 x 400 text screen is
// stretched to the same shape). `scale` 0 fills the window as far as 4:3
// allows; a scale of n draws it n times 640 x 480 when the window is big enough
// and shrinks to fit otherwise. It is centred, with black bars beside or above.
Rect picture_rect(int window_width, int window_height, int scale);

// The screen pixel (of a screen `screen_width` x `screen_height`) under the
// window point (x, y); points on the bars give the nearest edge pixel.
ScreenPixel screen_pixel_at(int x, int y, const Rect& picture, int screen_width, int screen_height);

// The largest whole scale up to `preferred` at which 640 x 480 fits in the
// given desktop area, at least 1.
int fitting_scale(int preferred, int desktop_width, int desktop_height);

}  // namespace karomix::host
