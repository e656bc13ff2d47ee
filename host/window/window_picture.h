// What the window shows: the machine thread hands over each changed screen;
// the window's thread turns it into the window's own pixels, drawn on the CPU
// only where the picture changed, and presents them at the display's pace.
#pragma once
#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "host/media/capture.h"
#include "host/media/viewport.h"
#include "host/window/picture_scaler.h"
#include "machine/display.h"

struct SDL_Window;
struct SDL_Surface;

namespace karomix::host {

class WindowPicture {
public:
    explicit WindowPicture(Scaling scaling);
    ~WindowPicture();
    WindowPicture(const WindowPicture&) = delete;
    WindowPicture& operator=(const WindowPicture&) = delete;

    // Shows an empty text screen in `window` until the first retrace.
    void start(SDL_Window* window, std::int64_t refresh_nanoseconds, std::int64_t now);

    // Machine thread, at every retrace: false when the screen did not change.
    // Takes the display's record of changed rows (the window is its reader).
    bool hand_over(machine::Display& display);

    // Window's thread: takes a new frame or a new phase of the cursor blink.
    void update(std::int64_t now);
    // Draws what changed (all after a resize or a new mode) and shows it, when
    // a present is due.
    void present_if_due(std::int64_t now);
    // The whole window is drawn again at the next present.
    void redraw() { redraw_all_ = true; }
    // How long the window's thread may wait for events: until a held-back
    // present may go out, or the cursor blinks; -1 for as long as it takes.
    int wait_milliseconds(std::int64_t now) const;
    // The screen pixel under the window's point (x, y).
    ScreenPixel pointer_pixel(int x, int y) const;

    std::int64_t frames_handed_over() const { return frames_handed_over_.load(); }
    std::int64_t presents() const { return presents_; }
    // Steady clock at the first present of a game frame; -1 before it.
    std::int64_t first_picture_nanoseconds() const { return first_picture_; }
    // The picture the window shows from its next present on.
    const ColourPicture& picture() const { return picture_; }

private:
    void present(std::int64_t now);
    bool fetch_surface();
    bool has_changes() const { return redraw_all_ || !changed_.empty(); }
    bool blinking() const;
    // Frames come at the display's rate but not evenly (the machine runs in
    // short bursts): two presents are never closer than half a refresh, and
    // one held back takes every change up to when it goes out.
    std::int64_t present_spacing() const { return refresh_nanoseconds_ / 2; }

    SDL_Window* window_ = nullptr;
    SDL_Surface* surface_ = nullptr;  // the window's own pixels; fetched again after a resize
    SDL_Surface* canvas_ = nullptr;   // 32-bit pixels drawn first when the window's are not 32-bit
    bool accelerated_surface_ = false;  // the driver could give no pixels without a renderer
    Scaling scaling_;
    std::int64_t refresh_nanoseconds_ = 1'000'000'000 / 60;

    // The machine thread keeps its last copy in `latest_` and copies what
    // changed into `handover_`, which stays the same as `latest_`; the
    // window's thread copies the rows changed since it last looked from
    // `handover_` into `shown_`. Only the changed rows of a graphics screen
    // are copied, compared and drawn: in play a frame changes a few rows,
    // far apart (the ball, the paddle).
    std::unique_ptr<machine::ShownScreen> latest_ = std::make_unique<machine::ShownScreen>();
    bool latest_valid_ = false;
    std::mutex frame_mutex_;
    std::unique_ptr<machine::ShownScreen> handover_ = std::make_unique<machine::ShownScreen>();
    std::unique_ptr<machine::ShownScreen> shown_ = std::make_unique<machine::ShownScreen>();
    bool fresh_ = false;
    bool fresh_whole_ = false;  // the whole screen (a new mode, the cursor, text), else rows:
    using Rows = std::bitset<machine::screen_height>;
    Rows fresh_rows_;
    std::vector<std::uint8_t> row_colours_;
    std::atomic<std::int64_t> frames_handed_over_{0};

    ColourPicture picture_;  // what the window shows
    ColourPicture next_picture_;
    bool cursor_shown_ = true;
    PixelPalette palette_{};
    PictureScaler scaler_;
    bool redraw_all_ = true;
    std::vector<ChangedBand> changed_;
    std::int64_t last_present_ = 0;
    bool game_frame_seen_ = false;
    std::int64_t presents_ = 0;
    std::int64_t first_picture_ = -1;
};

}  // namespace karomix::host
