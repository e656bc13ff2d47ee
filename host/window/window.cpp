#include "host/window/window.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <ostream>
#include <thread>
#include <utility>
#include <vector>

#include "host/media/capture.h"
#include "host/media/viewport.h"
#include "host/session/pacing.h"
#include "host/window/picture_scaler.h"
#include "host/window/window_icon.h"
#include "machine/mouse_driver.h"

namespace karomix::host {

namespace {

using machine::HostKey;
using machine::Machine;

struct ScancodeKey {
    SDL_Scancode scancode;
    HostKey key;
};

constexpr ScancodeKey scancode_keys[] = {
    {SDL_SCANCODE_A, HostKey::a}, {SDL_SCANCODE_B, HostKey::b}, {SDL_SCANCODE_C, HostKey::c},
    {SDL_SCANCODE_D, HostKey::d}, {SDL_SCANCODE_E, HostKey::e}, {SDL_SCANCODE_F, HostKey::f},
    {SDL_SCANCODE_G, HostKey::g}, {SDL_SCANCODE_H, HostKey::h}, {SDL_SCANCODE_I, HostKey::i},
    {SDL_SCANCODE_J, HostKey::j}, {SDL_SCANCODE_K, HostKey::k}, {SDL_SCANCODE_L, HostKey::l},
    {SDL_SCANCODE_M, HostKey::m}, {SDL_SCANCODE_N, HostKey::n}, {SDL_SCANCODE_O, HostKey::o},
    {SDL_SCANCODE_P, HostKey::p}, {SDL_SCANCODE_Q, HostKey::q}, {SDL_SCANCODE_R, HostKey::r},
    {SDL_SCANCODE_S, HostKey::s}, {SDL_SCANCODE_T, HostKey::t}, {SDL_SCANCODE_U, HostKey::u},
    {SDL_SCANCODE_V, HostKey::v}, {SDL_SCANCODE_W, HostKey::w}, {SDL_SCANCODE_X, HostKey::x},
    {SDL_SCANCODE_Y, HostKey::y}, {SDL_SCANCODE_Z, HostKey::z},
    {SDL_SCANCODE_0, HostKey::digit0}, {SDL_SCANCODE_1, HostKey::digit1}, {SDL_SCANCODE_2, HostKey::digit2},
    {SDL_SCANCODE_3, HostKey::digit3}, {SDL_SCANCODE_4, HostKey::digit4}, {SDL_SCANCODE_5, HostKey::digit5},
    {SDL_SCANCODE_6, HostKey::digit6}, {SDL_SCANCODE_7, HostKey::digit7}, {SDL_SCANCODE_8, HostKey::digit8},
    {SDL_SCANCODE_9, HostKey::digit9},
    {SDL_SCANCODE_F1, HostKey::f1}, {SDL_SCANCODE_F2, HostKey::f2}, {SDL_SCANCODE_F3, HostKey::f3},
    {SDL_SCANCODE_F4, HostKey::f4}, {SDL_SCANCODE_F5, HostKey::f5}, {SDL_SCANCODE_F6, HostKey::f6},
    {SDL_SCANCODE_F7, HostKey::f7}, {SDL_SCANCODE_F8, HostKey::f8}, {SDL_SCANCODE_F9, HostKey::f9},
    {SDL_SCANCODE_F10, HostKey::f10}, {SDL_SCANCODE_F11, HostKey::f11}, {SDL_SCANCODE_F12, HostKey::f12},
    {SDL_SCANCODE_RETURN, HostKey::enter}, {SDL_SCANCODE_ESCAPE, HostKey::esc},
    {SDL_SCANCODE_SPACE, HostKey::space}, {SDL_SCANCODE_BACKSPACE, HostKey::backspace},
    {SDL_SCANCODE_TAB, HostKey::tab},
    {SDL_SCANCODE_LSHIFT, HostKey::lshift}, {SDL_SCANCODE_RSHIFT, HostKey::rshift},
    {SDL_SCANCODE_LCTRL, HostKey::lctrl}, {SDL_SCANCODE_RCTRL, HostKey::rctrl},
    {SDL_SCANCODE_LALT, HostKey::lalt}, {SDL_SCANCODE_RALT, HostKey::ralt},
    {SDL_SCANCODE_CAPSLOCK, HostKey::capslock}, {SDL_SCANCODE_NUMLOCKCLEAR, HostKey::numlock},
    {SDL_SCANCODE_SCROLLLOCK, HostKey::scrolllock},
    {SDL_SCANCODE_UP, HostKey::up}, {SDL_SCANCODE_DOWN, HostKey::down}, {SDL_SCANCODE_LEFT, HostKey::left},
    {SDL_SCANCODE_RIGHT, HostKey::right}, {SDL_SCANCODE_HOME, HostKey::home}, {SDL_SCANCODE_END, HostKey::end},
    {SDL_SCANCODE_PAGEUP, HostKey::pgup}, {SDL_SCANCODE_PAGEDOWN, HostKey::pgdn},
    {SDL_SCANCODE_INSERT, HostKey::ins}, {SDL_SCANCODE_DELETE, HostKey::del},
    {SDL_SCANCODE_PRINTSCREEN, HostKey::printscreen}, {SDL_SCANCODE_PAUSE, HostKey::pause},
    {SDL_SCANCODE_MINUS, HostKey::minus}, {SDL_SCANCODE_EQUALS, HostKey::equals},
    {SDL_SCANCODE_LEFTBRACKET, HostKey::lbracket}, {SDL_SCANCODE_RIGHTBRACKET, HostKey::rbracket},
    {SDL_SCANCODE_BACKSLASH, HostKey::backslash}, {SDL_SCANCODE_SEMICOLON, HostKey::semicolon},
    {SDL_SCANCODE_APOSTROPHE, HostKey::apostrophe}, {SDL_SCANCODE_GRAVE, HostKey::grave},
    {SDL_SCANCODE_COMMA, HostKey::comma}, {SDL_SCANCODE_PERIOD, HostKey::period},
    {SDL_SCANCODE_SLASH, HostKey::slash},
    {SDL_SCANCODE_KP_0, HostKey::kp0}, {SDL_SCANCODE_KP_1, HostKey::kp1}, {SDL_SCANCODE_KP_2, HostKey::kp2},
    {SDL_SCANCODE_KP_3, HostKey::kp3}, {SDL_SCANCODE_KP_4, HostKey::kp4}, {SDL_SCANCODE_KP_5, HostKey::kp5},
    {SDL_SCANCODE_KP_6, HostKey::kp6}, {SDL_SCANCODE_KP_7, HostKey::kp7}, {SDL_SCANCODE_KP_8, HostKey::kp8},
    {SDL_SCANCODE_KP_9, HostKey::kp9},
    {SDL_SCANCODE_KP_PLUS, HostKey::kpplus}, {SDL_SCANCODE_KP_MINUS, HostKey::kpminus},
    {SDL_SCANCODE_KP_MULTIPLY, HostKey::kpstar}, {SDL_SCANCODE_KP_DIVIDE, HostKey::kpslash},
    {SDL_SCANCODE_KP_PERIOD, HostKey::kpperiod}, {SDL_SCANCODE_KP_ENTER, HostKey::kpenter},
};

// The VGA cursor blinks at one sixteenth of the 60 Hz frame rate: 8 frames on, 8 off.
constexpr std::int64_t cursor_blink_nanoseconds = 8 * 1'000'000'000LL / 60;
constexpr machine::Counts window_sync_period = machine::timer_hz / 500;
// A sleep is cut short so that the machine thread looks at a quit request soon.
constexpr std::int64_t longest_sleep_nanoseconds = 50'000'000;

int mouse_button_number(Uint8 button) {
    switch (button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    default: return -1;
    }
}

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

void set_window_icon(SDL_Window* window) {
    // SDL copies the pixels; the surface only borrows them.
    void* pixels = const_cast<std::uint8_t*>(window_icon_rgba.data());
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(pixels, window_icon_size, window_icon_size, 32,
                                                           window_icon_size * 4, SDL_PIXELFORMAT_RGBA32);
    if (icon == nullptr) return;
    SDL_SetWindowIcon(window, icon);
    SDL_FreeSurface(icon);
}

}  // namespace

std::optional<HostKey> host_key_for_scancode(int scancode) {
    for (const ScancodeKey& entry : scancode_keys) {
        if (entry.scancode == scancode) return entry.key;
    }
    return std::nullopt;
}

struct Window::Impl {
    SDL_Window* window = nullptr;
    SDL_Surface* surface = nullptr;  // the window's own pixels; fetched again after a resize
    SDL_Surface* canvas = nullptr;   // 32-bit pixels drawn first when the window's are not 32-bit
    bool accelerated_surface = false;  // the driver could give no pixels without a renderer
    Scaling scaling = Scaling::sharp;
    bool fullscreen = false;
    Uint32 wake_event = 0;
    std::int64_t refresh_nanoseconds = 1'000'000'000 / 60;

    // The machine thread keeps its last copy in `latest` and copies it into
    // `handover` when it changed; this thread swaps `handover` with `shown`.
    std::unique_ptr<machine::ShownScreen> latest = std::make_unique<machine::ShownScreen>();
    bool latest_valid = false;
    std::mutex frame_mutex;
    std::unique_ptr<machine::ShownScreen> handover = std::make_unique<machine::ShownScreen>();
    std::unique_ptr<machine::ShownScreen> shown = std::make_unique<machine::ShownScreen>();
    bool fresh = false;
    std::atomic<std::int64_t> frames_handed_over{0};

    ColourPicture picture;  // what the window shows
    ColourPicture next_picture;
    bool cursor_shown = true;
    PixelPalette palette{};
    PictureScaler scaler;
    bool redraw_all = true;
    std::vector<ChangedBand> changed;
    std::int64_t last_present = 0;
    bool game_frame_seen = false;

    // The machine thread sleeps here while it is ahead; input wakes it.
    std::mutex wake_mutex;
    std::condition_variable wake;
    bool woken = false;

    std::mutex waker_mutex;
    std::condition_variable waker_signal;
    bool waker_pending = false;
    bool waker_stop = false;

    std::atomic<bool> game_done{false};
    std::atomic<bool> paused{false};  // the machine's pause hold, seen at each host sync
    std::string title = "KAROMIX";
    HotkeyFilter hotkeys;
    Stats stats;
    double input_apply_sum_us = 0;  // machine thread

    ~Impl() {
        if (canvas != nullptr) SDL_FreeSurface(canvas);
        if (window != nullptr) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // Machine thread, at every retrace.
    void hand_over(const machine::Display& display) {
        if (latest_valid && same_screen(display, *latest)) return;
        machine::copy_shown_screen(display, *latest);
        latest_valid = true;
        {
            std::lock_guard lock(frame_mutex);
            *handover = *latest;
            fresh = true;
        }
        ++frames_handed_over;
        wake_window();
    }

    // Any thread: the window's thread looks at the frames. The event is
    // pushed by a thread of its own, since pushing it can wait on the display
    // connection while this thread draws, and the machine must not wait.
    void wake_window() {
        {
            std::lock_guard lock(waker_mutex);
            waker_pending = true;
        }
        waker_signal.notify_one();
    }

    void run_waker() {
        std::unique_lock lock(waker_mutex);
        for (;;) {
            waker_signal.wait(lock, [this] { return waker_pending || waker_stop; });
            if (waker_stop) return;
            waker_pending = false;
            lock.unlock();
            SDL_Event wake_up{};
            wake_up.type = wake_event;
            SDL_PushEvent(&wake_up);
            lock.lock();
        }
    }

    // Machine thread: sleeps up to `nanoseconds`, less when input arrives.
    void machine_sleep(std::int64_t nanoseconds) {
        std::unique_lock lock(wake_mutex);
        wake.wait_for(lock, std::chrono::nanoseconds(nanoseconds), [this] { return woken; });
        woken = false;
    }

    void post(Machine& machine, std::function<void(Machine&)> action) {
        const std::int64_t arrived = steady_nanoseconds();
        machine.post([this, arrived, action = std::move(action)](Machine& m) {
            const double waited = static_cast<double>(steady_nanoseconds() - arrived) / 1000.0;
            ++stats.input_events;
            input_apply_sum_us += waited;
            stats.input_apply_max_us = std::max(stats.input_apply_max_us, waited);
            action(m);
        });
        wake_machine();
    }

    void wake_machine() {
        {
            std::lock_guard lock(wake_mutex);
            woken = true;
        }
        wake.notify_one();
    }

    void show_text_cursor_phase(std::int64_t now) {
        cursor_shown = now / cursor_blink_nanoseconds % 2 == 0;
    }

    bool blinking() const {
        return shown->mode == machine::VideoMode::text_80x25 && !shown->cursor.hidden;
    }

    // Takes a new frame or a new phase of the cursor blink; notes what changed.
    void update_picture(std::int64_t now) {
        bool take = false;
        {
            std::lock_guard lock(frame_mutex);
            if (fresh) {
                std::swap(handover, shown);
                fresh = false;
                take = true;
                game_frame_seen = true;
            }
        }
        const bool was_shown = cursor_shown;
        show_text_cursor_phase(now);
        if (!take && !(blinking() && was_shown != cursor_shown)) return;
        render_picture(*shown, next_picture, cursor_shown ? TextCursor::shown : TextCursor::hidden);
        if (next_picture.height != picture.height) {
            redraw_all = true;
        } else if (!redraw_all) {
            const std::vector<ChangedBand> bands = changed_bands(picture, next_picture);
            changed.insert(changed.end(), bands.begin(), bands.end());
        }
        std::swap(picture, next_picture);
    }

    bool fetch_surface() {
        if (canvas != nullptr) {
            SDL_FreeSurface(canvas);
            canvas = nullptr;
        }
        surface = SDL_GetWindowSurface(window);
        if (surface == nullptr && !accelerated_surface) {
            // A driver with no pixels of its own (KMSDRM): SDL's renderer then stands in.
            accelerated_surface = true;
            SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "1");
            surface = SDL_GetWindowSurface(window);
        }
        if (surface == nullptr) return false;
        SDL_Surface* target = surface;
        if (surface->format->BytesPerPixel != 4) {
            canvas = SDL_CreateRGBSurfaceWithFormat(0, surface->w, surface->h, 32, SDL_PIXELFORMAT_ARGB8888);
            if (canvas == nullptr) return false;
            target = canvas;
        }
        const auto rgb = palette_rgb();
        for (std::size_t i = 0; i < palette.size(); ++i) {
            palette[i] = SDL_MapRGB(target->format, static_cast<Uint8>(rgb[i] >> 16), static_cast<Uint8>(rgb[i] >> 8),
                                    static_cast<Uint8>(rgb[i]));
        }
        return true;
    }

    // Draws what changed (all after a resize or a new mode) and shows it.
    void present(std::int64_t now) {
        if (redraw_all && !fetch_surface()) {
            last_present = now;  // tried again after a refresh
            return;
        }
        if (surface == nullptr) return;
        SDL_Surface* target = canvas != nullptr ? canvas : surface;
        std::vector<SDL_Rect> areas;
        if (SDL_MUSTLOCK(target)) SDL_LockSurface(target);
        auto* pixels = static_cast<std::uint32_t*>(target->pixels);
        const int pitch = target->pitch / 4;
        if (redraw_all) {
            SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));
            scaler.configure(picture.width, picture.height, picture_rect(target->w, target->h, scaling), scaling);
            scaler.draw(picture, palette, {0, picture.height, 0, picture.width}, pixels, pitch);
            areas.push_back({0, 0, target->w, target->h});
        } else {
            for (const ChangedBand& band : changed) {
                const Rect area = scaler.draw(picture, palette, band, pixels, pitch);
                if (area.width > 0) areas.push_back(sdl_rect(area));
            }
        }
        if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
        if (canvas != nullptr) {
            for (SDL_Rect area : areas) {
                SDL_Rect to = area;
                SDL_BlitSurface(canvas, &area, surface, &to);
            }
        }
        changed.clear();
        redraw_all = false;
        if (areas.empty()) return;
        SDL_UpdateWindowSurfaceRects(window, areas.data(), static_cast<int>(areas.size()));
        last_present = now;
        ++stats.presents;
        if (game_frame_seen && stats.first_picture_nanoseconds < 0) stats.first_picture_nanoseconds = now;
    }

    bool has_changes() const { return redraw_all || !changed.empty(); }

    // Frames come at the display's rate but not evenly (the machine runs in
    // short bursts): two presents are never closer than half a refresh, and
    // one held back takes every change up to when it goes out.
    std::int64_t present_spacing() const { return refresh_nanoseconds / 2; }

    ScreenPixel pointer_pixel(int x, int y) {
        int width = 0, height = 0;
        SDL_GetWindowSize(window, &width, &height);
        return screen_pixel_at(x, y, picture_rect(width, height, scaling), picture.width, picture.height);
    }

    void toggle_fullscreen() {
        fullscreen = !fullscreen;
        SDL_SetWindowFullscreen(window, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        redraw_all = true;
    }

    // A hotkey pressed: full screen here, the rest on the machine's thread.
    void run_hotkey(Hotkey hotkey, Machine& machine, const Window& owner) {
        if (hotkey == Hotkey::fullscreen) {
            toggle_fullscreen();
        } else if (owner.on_hotkey) {
            // The title may change with it.
            post(machine, [this, &owner, hotkey](Machine& m) {
                owner.on_hotkey(m, hotkey);
                wake_window();
            });
        }
    }

    void handle(const SDL_Event& event, Machine& machine, HostInput& input, const Window& owner) {
        ScriptEvent applied;
        switch (event.type) {
        case SDL_QUIT:
            applied.action = ScriptAction::quit;
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                event.window.event == SDL_WINDOWEVENT_RESTORED || event.window.event == SDL_WINDOWEVENT_SHOWN) {
                redraw_all = true;
            }
            return;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            // The PC keyboard repeats a held key itself (HostInput), in emulated time.
            if (event.key.repeat != 0) return;
            const auto key = host_key_for_scancode(event.key.keysym.scancode);
            if (!key) return;
            const bool down = event.type == SDL_KEYDOWN;
            const Uint16 mod = event.key.keysym.mod;
            const auto verdict = hotkeys.key(*key, down, {.ctrl = (mod & KMOD_CTRL) != 0, .alt = (mod & KMOD_ALT) != 0});
            if (verdict.hotkey != Hotkey::none) run_hotkey(verdict.hotkey, machine, owner);
            if (!verdict.to_game || owner.script_drives) return;
            applied.action = down ? ScriptAction::key_down : ScriptAction::key_up;
            applied.key = *key;
            break;
        }
        case SDL_MOUSEMOTION: {
            if (owner.script_drives) return;
            const ScreenPixel pixel = pointer_pixel(event.motion.x, event.motion.y);
            applied.action = ScriptAction::mouse_move;
            applied.x = pixel.x;
            applied.y = pixel.y;
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            applied.action = ScriptAction::mouse_button;
            applied.button = mouse_button_number(event.button.button);
            applied.down = event.type == SDL_MOUSEBUTTONDOWN;
            if (applied.button < 0 || owner.script_drives) return;
            break;
        default:
            return;
        }
        // Applied at the machine's next host sync, and written to a replay there.
        post(machine, [&input, applied](Machine& m) { input.apply(m, applied); });
    }

    void show_title(const Window& owner) {
        const std::string wanted = window_title(paused, owner.sound_recording && owner.sound_recording());
        if (wanted == title) return;
        title = wanted;
        // Xlib converts titles through the C library's character set: UTF-8
        // lets the dash through, and the process goes back to its own after.
        // A plain title stays plain text for tools that read no UTF-8.
        const bool plain = std::all_of(title.begin(), title.end(), [](char c) { return (c & 0x80) == 0; });
        const std::string own = std::setlocale(LC_CTYPE, nullptr);
        if (!plain) std::setlocale(LC_CTYPE, "C.UTF-8");
        SDL_SetWindowTitle(window, title.c_str());
        if (!plain) std::setlocale(LC_CTYPE, own.c_str());
    }

    // How long this thread may wait for the next event: until a held-back
    // present may go out, or the cursor blinks; -1 for as long as it takes.
    int wait_milliseconds(std::int64_t now) const {
        std::int64_t until = -1;
        if (has_changes()) until = std::max<std::int64_t>(last_present + present_spacing() - now, 0);
        if (blinking()) {
            const std::int64_t blink = cursor_blink_nanoseconds - now % cursor_blink_nanoseconds;
            until = until < 0 ? blink : std::min(until, blink);
        }
        if (until < 0) return -1;
        return static_cast<int>((until + 999'999) / 1'000'000);
    }
};

Window::Window(const Settings& settings) : impl_(std::make_unique<Impl>()) {
    // SIGINT and SIGTERM stay ours: they ask the game to quit like a closed window.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Without a Wayland session SDL's Wayland probe only prints noise.
    if (std::getenv("SDL_VIDEODRIVER") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,KMSDRM");
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        throw NoDisplay(std::string("karomix: no display for the window (") + SDL_GetError() +
                        "); KAROMIX_VIDEO=headless runs without one");
    }
    // With no display SDL falls back to drivers that show nothing; only a
    // driver chosen on purpose (SDL_VIDEODRIVER) is taken as it is.
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    if (std::getenv("SDL_VIDEODRIVER") == nullptr && (driver == "offscreen" || driver == "dummy" || driver == "evdev")) {
        throw NoDisplay("karomix: no display for the window (SDL found only its '" + driver +
                        "' driver); KAROMIX_VIDEO=headless runs without one");
    }
    // The window's pixels go straight to the display (shared memory on X11),
    // only where they changed; SDL would otherwise put a renderer between,
    // which redraws the whole window at every update.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    Impl& impl = *impl_;
    impl.fullscreen = settings.fullscreen;
    impl.scaling = settings.scaling;
    SDL_Rect desktop{0, 0, 1280, 960};
    SDL_GetDisplayUsableBounds(0, &desktop);
    SDL_Rect screen = desktop;
    SDL_GetDisplayBounds(0, &screen);
    int scale = fitting_scale(settings.scale == 0 ? 2 : settings.scale, desktop.w, desktop.h);
    if (settings.scale > scale) {
        std::fprintf(stderr, "karomix: KAROMIX_SCALE=%d does not fit the desktop (%d x %d); using %d\n", settings.scale,
                     desktop.w, desktop.h, scale);
    }
    SDL_DisplayMode mode{};
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0) {
        impl.refresh_nanoseconds = 1'000'000'000 / mode.refresh_rate;
    }
    Uint32 flags = SDL_WINDOW_RESIZABLE;
    if (impl.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    const int width = machine::screen_width * scale, height = machine::screen_height * scale;
    impl.window = SDL_CreateWindow("KAROMIX", desktop.x + (desktop.w - width) / 2,
                                   desktop.y + std::max((desktop.h - height) / 2, 0), width, height, flags);
    if (impl.window == nullptr) {
        throw NoDisplay(std::string("karomix: cannot open the window (") + SDL_GetError() + ")");
    }
    set_window_icon(impl.window);
    const Rect smallest = minimum_window(screen.w, screen.h);
    SDL_SetWindowMinimumSize(impl.window, smallest.width, smallest.height);
    // The game draws its own paddle where the pointer is; the host's arrow would only hide it.
    SDL_ShowCursor(SDL_DISABLE);
    impl.wake_event = SDL_RegisterEvents(1);
    // Until the first retrace: an empty text screen.
    impl.shown->cells.fill({' ', 0x07});
    impl.shown->cursor.hidden = true;
    render_picture(*impl.shown, impl.picture);
    impl.present(steady_nanoseconds());
}

Window::~Window() = default;

void print_window_stats(std::ostream& out, std::int64_t started, const Window::Stats& window,
                        const AudioStream::Stats& audio) {
    char line[160];
    const auto put = [&](const char* name, const char* format, auto... values) {
        int n = std::snprintf(line, sizeof line, "karomix: stats %s ", name);
        n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), format, values...);
        out << line << '\n';
    };
    if (window.first_picture_nanoseconds >= 0) {
        put("first_frame_ms", "%.1f", static_cast<double>(window.first_picture_nanoseconds - started) / 1e6);
    }
    put("presents", "%lld", static_cast<long long>(window.presents));
    put("frames_changed", "%lld", static_cast<long long>(window.frames_handed_over));
    put("input_events", "%lld", static_cast<long long>(window.input_events));
    put("input_apply_us", "mean %.0f max %.0f", window.input_apply_mean_us, window.input_apply_max_us);
    put("audio_pulls", "%lld", static_cast<long long>(audio.pulls));
    put("audio_gaps", "%lld", static_cast<long long>(audio.gaps));
    put("audio_dropped_samples", "%lld", static_cast<long long>(audio.dropped_samples));
    put("audio_latency_ms", "mean %.1f max %.1f", audio.latency_mean_ms, audio.latency_max_ms);
}

Window::Stats Window::stats() const {
    Stats stats = impl_->stats;
    stats.frames_handed_over = impl_->frames_handed_over.load();
    if (stats.input_events > 0) stats.input_apply_mean_us = impl_->input_apply_sum_us / static_cast<double>(stats.input_events);
    return stats;
}

int Window::run(Machine& machine, HostInput& input, const std::function<int()>& game) {
    Impl& impl = *impl_;
    machine.on_retrace = [&impl](Machine& m) { impl.hand_over(m.display); };
    PaceAnchor anchor;
    bool anchored = false;
    // Input that arrives while the machine sleeps is applied at once (it wakes
    // it); one sync every 2 ms is then enough for the sound and the pacing.
    const machine::Counts machine_sync_period = machine.sync_period;
    machine.sync_period = window_sync_period;
    machine.on_sync = [this, &impl, &anchor, &anchored](Machine& m) {
        if (m.paused() != impl.paused.exchange(m.paused())) impl.wake_window();  // for the title
        // The sound takes what is decided before the machine sleeps.
        if (after_sync) after_sync(m);
        const std::int64_t real_now = steady_nanoseconds();
        const std::optional<PaceAnchor> device = audio_clock ? audio_clock() : std::nullopt;
        if (!device && !anchored) {
            anchor = {m.now(), real_now};
            anchored = true;
        }
        const PaceStep step = pace(device.value_or(anchor), m.now(), real_now, pace_slack_nanoseconds);
        if (!device) anchor = step.anchor;
        if (step.sleep_nanoseconds > 0) impl.machine_sleep(std::min(step.sleep_nanoseconds, longest_sleep_nanoseconds));
    };

    int result = 0;
    std::exception_ptr failure;
    impl.game_done = false;
    impl.waker_stop = false;
    std::thread waker([&impl] { impl.run_waker(); });
    std::thread machine_thread([&] {
        // The sound device waits on nothing, but its samples come from this
        // thread: on a busy host it should be scheduled ahead of others.
        SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH);
        try {
            result = game();
        } catch (...) {
            failure = std::current_exception();
        }
        impl.game_done = true;
        impl.wake_window();
    });

    while (!impl.game_done) {
        SDL_Event event;
        if (SDL_WaitEventTimeout(&event, impl.wait_milliseconds(steady_nanoseconds()))) {
            do {
                impl.handle(event, machine, input, *this);
            } while (SDL_PollEvent(&event));
        }
        impl.show_title(*this);
        const std::int64_t now = steady_nanoseconds();
        impl.update_picture(now);
        if (impl.has_changes() && now - impl.last_present >= impl.present_spacing()) impl.present(now);
    }
    machine_thread.join();
    {
        std::lock_guard lock(impl.waker_mutex);
        impl.waker_stop = true;
    }
    impl.waker_signal.notify_one();
    waker.join();
    machine.on_retrace = nullptr;
    machine.on_sync = nullptr;
    machine.sync_period = machine_sync_period;
    if (failure) std::rethrow_exception(failure);
    return result;
}

}  // namespace karomix::host
