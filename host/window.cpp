#include "host/window.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "host/capture.h"
#include "host/pacing.h"
#include "host/viewport.h"
#include "host/window_icon.h"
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

std::int64_t steady_nanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The VGA cursor blinks at one sixteenth of the frame rate.
constexpr std::uint64_t cursor_blink_frames = 16;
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
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int scale = 1;
    bool fullscreen = false;
    Uint32 wake_event = 0;

    // The machine thread fills `machine_side` and swaps it with `handover`;
    // this thread swaps `handover` with `shown`.
    std::mutex frame_mutex;
    std::unique_ptr<machine::ShownScreen> machine_side = std::make_unique<machine::ShownScreen>();
    std::unique_ptr<machine::ShownScreen> handover = std::make_unique<machine::ShownScreen>();
    std::unique_ptr<machine::ShownScreen> shown = std::make_unique<machine::ShownScreen>();
    bool fresh = false;
    std::uint64_t frames = 0;

    ColourPicture picture;       // what the texture holds
    ColourPicture next_picture;
    std::vector<std::uint32_t> argb = std::vector<std::uint32_t>(machine::screen_width * machine::screen_height);
    std::array<std::uint32_t, 16> palette{};
    std::atomic<bool> game_done{false};
    std::atomic<bool> paused{false};  // the machine's pause hold, seen at each host sync
    std::string title = "KAROMIX";
    HotkeyFilter hotkeys;

    ~Impl() {
        if (texture != nullptr) SDL_DestroyTexture(texture);
        if (renderer != nullptr) SDL_DestroyRenderer(renderer);
        if (window != nullptr) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    Rect picture_in(int width, int height) const { return picture_rect(width, height, fullscreen ? 0 : scale); }

    void hand_over(const machine::Display& display) {
        machine::copy_shown_screen(display, *machine_side);
        std::lock_guard lock(frame_mutex);
        std::swap(machine_side, handover);
        fresh = true;
    }

    // True when a frame came that looks different from the one shown.
    bool upload_fresh_frame() {
        {
            std::lock_guard lock(frame_mutex);
            if (!fresh) return false;
            std::swap(handover, shown);
            fresh = false;
        }
        ++frames;
        const bool cursor_on = frames / (cursor_blink_frames / 2) % 2 == 0;
        render_picture(*shown, next_picture, cursor_on ? TextCursor::shown : TextCursor::hidden);
        if (next_picture.height == picture.height && next_picture.colours == picture.colours) return false;
        std::swap(next_picture, picture);
        for (std::size_t i = 0; i < picture.colours.size(); ++i) argb[i] = 0xFF000000u | palette[picture.colours[i]];
        const SDL_Rect area{0, 0, picture.width, picture.height};
        SDL_UpdateTexture(texture, &area, argb.data(), picture.width * 4);
        return true;
    }

    void present() {
        int width = 0, height = 0;
        SDL_GetRendererOutputSize(renderer, &width, &height);
        const Rect place = picture_in(width, height);
        const SDL_Rect source{0, 0, picture.width, picture.height};
        const SDL_Rect target{place.x, place.y, place.width, place.height};
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, texture, &source, &target);
        SDL_RenderPresent(renderer);
    }

    ScreenPixel pointer_pixel(int x, int y) {
        int width = 0, height = 0;
        SDL_GetWindowSize(window, &width, &height);
        return screen_pixel_at(x, y, picture_in(width, height), picture.width, picture.height);
    }

    // Posted: the machine applies host input at its next host sync.
    static void send(Machine& machine, HostInput& input, const ScriptEvent& event) {
        machine.post([&input, event](Machine& m) { input.apply(m, event); });
    }

    void handle(const SDL_Event& event, Machine& machine, HostInput& input, const Window& owner) {
        ScriptEvent applied;
        switch (event.type) {
        case SDL_QUIT:
            applied.action = ScriptAction::quit;
            send(machine, input, applied);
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
            if (verdict.hotkey != Hotkey::none && owner.on_hotkey) {
                machine.post([&owner, hotkey = verdict.hotkey](Machine& m) { owner.on_hotkey(m, hotkey); });
            }
            if (!verdict.to_game || owner.script_drives) return;
            applied.action = down ? ScriptAction::key_down : ScriptAction::key_up;
            applied.key = *key;
            send(machine, input, applied);
            return;
        }
        case SDL_MOUSEMOTION: {
            if (owner.script_drives) return;
            const ScreenPixel pixel = pointer_pixel(event.motion.x, event.motion.y);
            applied.action = ScriptAction::mouse_move;
            applied.x = pixel.x;
            applied.y = pixel.y;
            send(machine, input, applied);
            return;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            applied.action = ScriptAction::mouse_button;
            applied.button = mouse_button_number(event.button.button);
            applied.down = event.type == SDL_MOUSEBUTTONDOWN;
            if (applied.button >= 0 && !owner.script_drives) send(machine, input, applied);
            return;
        default:
            return;
        }
    }

    void show_title(const Window& owner) {
        const std::string wanted = window_title(paused, owner.sound_recording && owner.sound_recording());
        if (wanted == title) return;
        title = wanted;
        SDL_SetWindowTitle(window, title.c_str());
    }
};

Window::Window(const Settings& settings) : impl_(std::make_unique<Impl>()) {
    // Xlib converts window titles through the C library's character set:
    // UTF-8 lets the title's dash through. Nothing else depends on it (the
    // code classes no characters itself).
    std::setlocale(LC_CTYPE, "C.UTF-8");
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
    Impl& impl = *impl_;
    impl.fullscreen = settings.fullscreen;
    impl.palette = palette_rgb();
    impl.scale = settings.scale;
    if (impl.scale == 0) {
        SDL_Rect desktop{0, 0, 1280, 960};
        SDL_GetDisplayUsableBounds(0, &desktop);
        impl.scale = fitting_scale(2, desktop.w, desktop.h);
    }
    Uint32 flags = SDL_WINDOW_RESIZABLE;
    if (impl.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    impl.window = SDL_CreateWindow("KAROMIX", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   machine::screen_width * impl.scale, machine::screen_height * impl.scale, flags);
    if (impl.window == nullptr) {
        throw NoDisplay(std::string("karomix: cannot open the window (") + SDL_GetError() + ")");
    }
    set_window_icon(impl.window);
    impl.renderer = SDL_CreateRenderer(impl.window, -1, SDL_RENDERER_PRESENTVSYNC);
    if (impl.renderer == nullptr) impl.renderer = SDL_CreateRenderer(impl.window, -1, 0);
    if (impl.renderer == nullptr) {
        throw NoDisplay(std::string("karomix: cannot draw in the window (") + SDL_GetError() + ")");
    }
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    impl.texture = SDL_CreateTexture(impl.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                     machine::screen_width, machine::screen_height);
    if (impl.texture == nullptr) {
        throw NoDisplay(std::string("karomix: cannot draw in the window (") + SDL_GetError() + ")");
    }
    // The game draws its own paddle where the pointer is; the host's arrow would only hide it.
    SDL_ShowCursor(SDL_DISABLE);
    impl.wake_event = SDL_RegisterEvents(1);
    // Until the first retrace: an empty text screen.
    impl.shown->cells.fill({' ', 0x07});
    impl.shown->cursor.hidden = true;
    render_picture(*impl.shown, impl.picture);
    std::vector<std::uint32_t> black(impl.argb.size(), 0xFF000000u);
    SDL_UpdateTexture(impl.texture, nullptr, black.data(), machine::screen_width * 4);
}

Window::~Window() = default;

int Window::run(Machine& machine, HostInput& input, const std::function<int()>& game) {
    Impl& impl = *impl_;
    machine.on_retrace = [&impl](Machine& m) { impl.hand_over(m.display); };
    PaceAnchor anchor;
    bool anchored = false;
    machine.on_sync = [this, &impl, &anchor, &anchored](Machine& m) {
        impl.paused = m.paused();
        const std::int64_t real_now = steady_nanoseconds();
        if (!anchored) {
            anchor = {m.now(), real_now};
            anchored = true;
        }
        const PaceStep step = pace(anchor, m.now(), real_now);
        anchor = step.anchor;
        if (step.sleep_nanoseconds > 0) {
            std::this_thread::sleep_for(
                std::chrono::nanoseconds(std::min(step.sleep_nanoseconds, longest_sleep_nanoseconds)));
        }
        if (after_sync) after_sync(m);
    };

    int result = 0;
    std::exception_ptr failure;
    impl.game_done = false;
    std::thread machine_thread([&] {
        try {
            result = game();
        } catch (...) {
            failure = std::current_exception();
        }
        impl.game_done = true;
        SDL_Event wake{};
        wake.type = impl.wake_event;
        SDL_PushEvent(&wake);
    });

    bool redraw = true;
    while (!impl.game_done) {
        SDL_Event event;
        if (SDL_WaitEventTimeout(&event, 5)) {
            do {
                if (event.type == SDL_WINDOWEVENT) redraw = true;
                impl.handle(event, machine, input, *this);
            } while (SDL_PollEvent(&event));
        }
        impl.show_title(*this);
        if (impl.upload_fresh_frame()) redraw = true;
        if (redraw) impl.present();
        redraw = false;
    }
    machine_thread.join();
    machine.on_retrace = nullptr;
    machine.on_sync = nullptr;
    if (failure) std::rethrow_exception(failure);
    return result;
}

}  // namespace karomix::host
