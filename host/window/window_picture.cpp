/*
 * Carries the machine's screen to the window's pixels, redrawing only what changed. hand_over
 * compares the display with the last screen it passed on and leaves the difference in a buffer
 * guarded by frame_mutex_, so it can run on another thread than the rest. update takes that
 * buffer, turns it into a picture of palette colours and gathers the changed bands; present scales
 * those bands into the window's surface and clears them. start has to come first, as it sets the
 * window and the first picture.
 */
#include "host/window/window_picture.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace karomix::host {

namespace {

// The VGA cursor blinks at one sixteenth of the 60 Hz frame rate: 8 frames on, 8 off.
constexpr std::int64_t cursor_blink_nanoseconds = 8 * 1'000'000'000LL / 60;

// Only the half of the screen that the mode shows is compared: cells in text, pixels in graphics.
// A change in the other half does not count.
bool same_screen(const machine::Display& display, const machine::ShownScreen& shown) {
    const machine::BiosCursor& a = display.cursor;
    const machine::BiosCursor& b = shown.cursor;
    if (display.mode != shown.mode || a.row != b.row || a.column != b.column || a.start_line != b.start_line ||
        a.end_line != b.end_line || a.hidden != b.hidden) {
        return false;
    }
    if (display.mode == machine::VideoMode::text_80x25) {
        return std::memcmp(display.cells.data(), shown.cells.data(), sizeof display.cells) == 0;
    }
    return std::memcmp(display.pixels.data(), shown.pixels.data(), sizeof display.pixels) == 0;
}

SDL_Rect sdl_rect(const Rect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }

bool same_cursor(const machine::BiosCursor& a, const machine::BiosCursor& b) {
    return a.row == b.row && a.column == b.column && a.start_line == b.start_line && a.end_line == b.end_line &&
           a.hidden == b.hidden;
}

constexpr std::size_t row_bytes = machine::screen_width;

const std::uint8_t* row_of(const machine::ShownScreen& screen, int y) {
    return screen.pixels.data() + static_cast<std::size_t>(y) * row_bytes;
}

// Row `y` of graphics pixels from `from` into `to`.
void copy_row(const std::uint8_t* from, machine::ShownScreen& to, int y) {
    std::memcpy(to.pixels.data() + static_cast<std::size_t>(y) * row_bytes, from + static_cast<std::size_t>(y) * row_bytes,
                row_bytes);
}

// The rows in `rows` of graphics pixels from `from` into `to`.
void copy_rows(const machine::ShownScreen& from, machine::ShownScreen& to,
               const std::bitset<machine::screen_height>& rows) {
    for (int y = 0; y < machine::screen_height; ++y) {
        if (rows.test(static_cast<std::size_t>(y))) copy_row(from.pixels.data(), to, y);
    }
}

}  // namespace

WindowPicture::WindowPicture(Scaling scaling) : scaling_(scaling) {}

// Only the canvas is freed here; the window surface belongs to SDL and goes with the window.
WindowPicture::~WindowPicture() {
    if (canvas_ != nullptr) SDL_FreeSurface(canvas_);
}

void WindowPicture::start(SDL_Window* window, std::int64_t refresh_nanoseconds, std::int64_t now) {
    window_ = window;
    refresh_nanoseconds_ = refresh_nanoseconds;
    shown_->cells.fill({' ', 0x07});
    shown_->cursor.hidden = true;
    render_picture(*shown_, picture_);
    present(now);
}

bool WindowPicture::hand_over(machine::Display& display) {
    // Rows the display's record leaves out are as they were at the last
    // hand-over: only the marked ones are compared.
    const auto marked = display.changed_pixel_rows.take();
    // Copying single rows carries neither a mode nor a cursor change, so both must match the last
    // screen handed over; otherwise the whole screen is compared and copied.
    const bool rows_only = latest_valid_ && display.mode == machine::VideoMode::graphics_640x480 &&
                           latest_->mode == display.mode && same_cursor(display.cursor, latest_->cursor);
    Rows rows;
    if (rows_only) {
        for (int y = 0; y < machine::screen_height; ++y) {
            if (!marked.test(y)) continue;
            const std::uint8_t* from = display.pixels.data() + static_cast<std::size_t>(y) * row_bytes;
            // A marked row may have been written with the pixels it already had; it is not handed
            // over.
            if (std::memcmp(from, row_of(*latest_, y), row_bytes) == 0) continue;
            copy_row(display.pixels.data(), *latest_, y);
            rows.set(static_cast<std::size_t>(y));
        }
        if (rows.none()) return false;
    } else {
        if (latest_valid_ && same_screen(display, *latest_)) return false;
        machine::copy_shown_screen(display, *latest_);
        latest_valid_ = true;
    }
    {
        // latest_ is compared and filled before the lock, so the other thread waits only for the
        // copy into handover_.
        std::lock_guard lock(frame_mutex_);
        if (rows_only) {
            copy_rows(*latest_, *handover_, rows);
            // Rows not yet taken pile up: row 10 pending and then row 12 gives both. If the last
            // hand-over was taken, the set starts afresh. This reads the old flags, so it must
            // come before they change below.
            fresh_rows_ = !fresh_ || fresh_whole_ ? rows : fresh_rows_ | rows;
            // A whole screen still waiting stays whole when rows follow it, or update would copy
            // those rows alone and miss the rest.
            fresh_whole_ = fresh_whole_ && fresh_;
        } else {
            *handover_ = *latest_;
            fresh_whole_ = true;
        }
        fresh_ = true;
    }
    ++frames_handed_over_;
    return true;
}

bool WindowPicture::blinking() const {
    return shown_->mode == machine::VideoMode::text_80x25 && !shown_->cursor.hidden;
}

void WindowPicture::update(std::int64_t now) {
    bool take = false, whole = false;
    Rows rows;
    {
        std::lock_guard lock(frame_mutex_);
        if (fresh_) {
            whole = fresh_whole_;
            rows = fresh_rows_;
            if (whole) {
                *shown_ = *handover_;
            } else {
                // The rows left out are already equal in both buffers, since each earlier
                // hand-over was copied across before its flags were cleared.
                copy_rows(*handover_, *shown_, rows);
            }
            fresh_ = false;
            fresh_whole_ = false;
            take = true;
            game_frame_seen_ = true;
        }
    }
    const bool was_shown = cursor_shown_;
    // The phase comes from the clock alone: at 300,000,000 ns the division by 133,333,333 gives 2,
    // even, so the cursor shows; at 150,000,000 ns it gives 1 and it is hidden.
    cursor_shown_ = now / cursor_blink_nanoseconds % 2 == 0;
    if (take && !whole && shown_->mode == machine::VideoMode::graphics_640x480 &&
        picture_.colours.size() == shown_->pixels.size()) {
        // Only the rows handed over can differ from the picture shown.
        row_colours_.resize(row_bytes);
        for (int y = 0; y < machine::screen_height; ++y) {
            if (!rows.test(static_cast<std::size_t>(y))) continue;
            std::uint8_t* shown_row = picture_.colours.data() + static_cast<std::size_t>(y) * row_bytes;
            graphics_colours(row_of(*shown_, y), row_colours_.data(), row_bytes);
            // The old row is compared before the copy below overwrites it. When everything is to
            // be redrawn, bands are not needed.
            if (!redraw_all_) add_changed_row(changed_, y, shown_row, row_colours_.data(), machine::screen_width);
            std::memcpy(shown_row, row_colours_.data(), row_bytes);
        }
        return;
    }
    // With no new screen, only a flip of a visible text cursor gives a reason to render.
    if (!take && !(blinking() && was_shown != cursor_shown_)) return;
    render_picture(*shown_, next_picture_, cursor_shown_ ? TextCursor::shown : TextCursor::hidden);
    // Another height changes the scaling, so bands of the old picture no longer fit the window.
    if (next_picture_.height != picture_.height) {
        redraw_all_ = true;
    } else if (!redraw_all_) {
        const std::vector<ChangedBand> bands = changed_bands(picture_, next_picture_);
        // Bands are added to those of earlier updates until present clears them; they are drawn
        // from the newest picture.
        changed_.insert(changed_.end(), bands.begin(), bands.end());
    }
    std::swap(picture_, next_picture_);
}

bool WindowPicture::fetch_surface() {
    if (canvas_ != nullptr) {
        SDL_FreeSurface(canvas_);
        canvas_ = nullptr;
    }
    surface_ = SDL_GetWindowSurface(window_);
    if (surface_ == nullptr && !accelerated_surface_) {
        // A driver with no pixels of its own (KMSDRM): SDL's renderer then stands in.
        accelerated_surface_ = true;
        // The hint must be set before the surface is asked for again. accelerated_surface_ keeps
        // this to one try.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "1");
        surface_ = SDL_GetWindowSurface(window_);
    }
    if (surface_ == nullptr) return false;
    SDL_Surface* target = surface_;
    // The scaler writes 32-bit pixels, so a surface of another depth gets a canvas that present
    // blits across.
    if (surface_->format->BytesPerPixel != 4) {
        canvas_ = SDL_CreateRGBSurfaceWithFormat(0, surface_->w, surface_->h, 32, SDL_PIXELFORMAT_ARGB8888);
        if (canvas_ == nullptr) return false;
        target = canvas_;
    }
    const auto rgb = palette_rgb();
    for (std::size_t i = 0; i < palette_.size(); ++i) {
        // Colours are 0xRRGGBB and each cast keeps the low byte: 0x55AAFF gives 0x55, 0xAA and
        // 0xFF. The mapping depends on the target's format, so it is redone with each surface.
        palette_[i] = SDL_MapRGB(target->format, static_cast<Uint8>(rgb[i] >> 16), static_cast<Uint8>(rgb[i] >> 8),
                                 static_cast<Uint8>(rgb[i]));
    }
    return true;
}

void WindowPicture::present_if_due(std::int64_t now) {
    // Changes that come too soon are kept, and go out together once the spacing has passed.
    if (has_changes() && now - last_present_ >= present_spacing()) present(now);
}

void WindowPicture::present(std::int64_t now) {
    if (redraw_all_ && !fetch_surface()) {
        last_present_ = now;  // tried again after a refresh
        return;
    }
    if (surface_ == nullptr) return;
    SDL_Surface* target = canvas_ != nullptr ? canvas_ : surface_;
    std::vector<SDL_Rect> areas;
    if (SDL_MUSTLOCK(target)) SDL_LockSurface(target);
    auto* pixels = static_cast<std::uint32_t*>(target->pixels);
    // SDL gives the pitch in bytes, the scaler counts pixels: 2560 bytes are 640 pixels.
    const int pitch = target->pitch / 4;
    if (redraw_all_) {
        // Blackens the borders that the picture's rectangle leaves free.
        SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));
        scaler_.configure(picture_.width, picture_.height, picture_rect(target->w, target->h, scaling_), scaling_);
        scaler_.draw(picture_, palette_, {0, picture_.height, 0, picture_.width}, pixels, pitch);
        areas.push_back({0, 0, target->w, target->h});
    } else {
        for (const ChangedBand& band : changed_) {
            const Rect area = scaler_.draw(picture_, palette_, band, pixels, pitch);
            if (area.width > 0) areas.push_back(sdl_rect(area));
        }
    }
    if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
    if (canvas_ != nullptr) {
        for (SDL_Rect area : areas) {
            // The blit writes the clipped rectangle back into its destination argument, so it gets
            // a copy.
            SDL_Rect to = area;
            SDL_BlitSurface(canvas_, &area, surface_, &to);
        }
    }
    changed_.clear();
    redraw_all_ = false;
    // Bands that touched no window pixel leave last_present_ alone, so the next change is not held
    // back.
    if (areas.empty()) return;
    SDL_UpdateWindowSurfaceRects(window_, areas.data(), static_cast<int>(areas.size()));
    last_present_ = now;
    ++presents_;
    // Set once, and not by the blank screen that start presents.
    if (game_frame_seen_ && first_picture_ < 0) first_picture_ = now;
}

// Gives the time until the next present or cursor flip, whichever is sooner; -1 means that neither
// is pending.
int WindowPicture::wait_milliseconds(std::int64_t now) const {
    std::int64_t until = -1;
    if (has_changes()) until = std::max<std::int64_t>(last_present_ + present_spacing() - now, 0);
    if (blinking()) {
        const std::int64_t blink = cursor_blink_nanoseconds - now % cursor_blink_nanoseconds;
        until = until < 0 ? blink : std::min(until, blink);
    }
    if (until < 0) return -1;
    // Rounds up, so that the wait does not end before the moment is due: 116,666,666 ns becomes
    // 117 ms.
    return static_cast<int>((until + 999'999) / 1'000'000);
}

ScreenPixel WindowPicture::pointer_pixel(int x, int y) const {
    int width = 0, height = 0;
    SDL_GetWindowSize(window_, &width, &height);
    // Uses the same rectangle rule and scaling as present, so a position maps back to the pixel
    // drawn there.
    return screen_pixel_at(x, y, picture_rect(width, height, scaling_), picture_.width, picture_.height);
}

}  // namespace karomix::host
