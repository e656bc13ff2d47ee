#include "host/window/window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <ostream>
#include <thread>
#include <string>
#include <utility>

#include "host/media/viewport.h"
#include "host/session/pacing.h"
#include "host/window/audio_sdl.h"
#include "host/window/machine_sleep.h"
#include "host/window/sdl_keys.h"
#include "host/window/thread_priority.h"
#include "host/window/wayland_probe.h"
#include "host/window/window_picture.h"
#include "host/window/window_icon.h"

namespace karomix::host {

namespace {

using machine::Machine;

constexpr machine::Counts window_sync_period = machine::timer_hz / 500;
// A sleep is cut short so that the machine thread looks at a quit request soon.
constexpr std::int64_t longest_sleep_nanoseconds = 50'000'000;
// While the speaker is silent and the picture has not changed for a while
// (the game waits at a prompt), the machine may run further ahead before it
// sleeps, so that it wakes less often. Input that changes the picture ends
// this at its next frame, and input cuts such a long sleep short anyway
// (MachineSleep). With the device open that run-ahead is the latency of the
// next tone (a still spell in play, the first two seconds at a prompt), so it
// stays the pacing's own: 16 ms took the latency to 38 ms, for a wake-up every
// 6 ms rather than 17 over those few seconds.
constexpr machine::Counts idle_after = machine::timer_hz / 10;
constexpr std::int64_t idle_slack_nanoseconds = pace_slack_nanoseconds;
// With no sound device open (closed for the silence, or none at all) no
// backlog limits the run-ahead, but a device's start hands over as silence
// all the machine ran ahead meanwhile (a key at the prompt, the round's
// click): 30 ms made those first pulls 45 to 48 ms late through a server,
// 20 ms about 10 ms less, for a wake-up every 20 ms rather than 30 at a
// prompt.
constexpr std::int64_t idle_slack_without_device_nanoseconds = 20'000'000;
// While a controller's stick or d-pad is held the pointer moves this often.
constexpr int gamepad_frame_milliseconds = 10;

void set_window_icon(SDL_Window* window) {
    // SDL copies the pixels; the surface only borrows them.
    void* pixels = const_cast<std::uint8_t*>(window_icon_rgba.data());
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(pixels, window_icon_size, window_icon_size, 32,
                                                           window_icon_size * 4, SDL_PIXELFORMAT_RGBA32);
    if (icon == nullptr) return;
    SDL_SetWindowIcon(window, icon);
    SDL_FreeSurface(icon);
}


// SDL 2.26's Wayland driver crashes while it starts on a compositor that
// offers no input seat (it sets up the pointer of a seat it never got). Where
// SDL would start on such a compositor, the window goes to X11 (XWayland)
// when there is an X display, saying so, or ends with one line.
void avoid_wayland_without_seat() {
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    const std::string first = asked != nullptr ? std::string(asked).substr(0, std::string(asked).find(',')) : "";
    const char* x_display = std::getenv("DISPLAY");
    const bool x11 = x_display != nullptr && *x_display != '\0';
    // Unasked, SDL tries X11 before Wayland.
    const bool wayland_first = asked != nullptr ? SDL_strcasecmp(first.c_str(), "wayland") == 0
                                                : std::getenv("WAYLAND_DISPLAY") != nullptr && !x11;
    if (!wayland_first || probe_wayland_seat() != WaylandSeat::none) return;
    if (!x11) {
        throw NoDisplay("karomix: no display for the window (the Wayland compositor offers no input seat, "
                        "which SDL's Wayland driver needs, and there is no X display)");
    }
    std::fprintf(stderr,
                 "karomix: the Wayland compositor offers no input seat, which SDL's Wayland driver needs; "
                 "the window opens on the X display %s\n",
                 x_display);
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
}
}  // namespace

struct Window::Impl {
    SDL_Window* window = nullptr;
    bool fullscreen = false;
    Uint32 wake_event = 0;
    WindowPicture picture;

    // The machine thread sleeps here while it is ahead.
    MachineSleep machine_sleep;

    // On X11 the window's thread waits in poll() on the display's connection
    // and on this counter, which the machine wakes it through: a write takes
    // no lock of the display. Elsewhere (-1) an SDL event pushed by the waker
    // thread wakes it.
    int display_fd = -1;
    int wake_fd = -1;

    std::mutex waker_mutex;
    std::condition_variable waker_signal;
    bool waker_pending = false;
    bool waker_stop = false;

    std::atomic<bool> game_done{false};
    machine::Counts last_change = 0;  // machine thread: emulated time the picture or the speaker last changed or sounded
    std::atomic<bool> paused{false};  // the machine's pause hold, seen at each host sync
    std::atomic<bool> fast{false};    // Tab held while a replay is watched
    std::string title = "KAROMIX";
    HotkeyFilter hotkeys;
    // The first game controller plugged in steers like the mouse.
    bool controllers = false;  // SDL's game controller part started
    SDL_GameController* controller = nullptr;
    GamepadState pad;
    GamepadPointer gamepad;
    std::int64_t pad_updated = 0;
    Stats stats;
    double input_apply_sum_us = 0;  // machine thread

    explicit Impl(Scaling scaling) : picture(scaling) {}

    ~Impl() {
        if (wake_fd >= 0) close(wake_fd);
        if (controller != nullptr) SDL_GameControllerClose(controller);
        if (controllers) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        if (window != nullptr) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // Machine thread, at every retrace.
    void hand_over(Machine& machine) {
        if (picture.hand_over(machine.display)) {
            last_change = machine.now();
            wake_window();
        }
    }

    // Any thread: the window's thread looks at the frames. An SDL event is
    // pushed by a thread of its own, since pushing it can wait on the display
    // connection while this thread draws, and the machine must not wait.
    void wake_window() {
        if (wake_fd >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = write(wake_fd, &one, sizeof one);
            return;
        }
        {
            std::lock_guard lock(waker_mutex);
            waker_pending = true;
        }
        waker_signal.notify_one();
    }

    // Window's thread: the first event within `milliseconds` (-1: no limit),
    // or none when woken or timed out. Further events are taken with
    // `next_queued`, which does not read the display again for each.
    bool wait_event(SDL_Event& event, int milliseconds) {
        // With a joystick attached SDL reads it only when it looks at its
        // events, and waits by looking again and again (each millisecond in
        // SDL 2.26), which sees the frames too.
        if (wake_fd < 0 || (controllers && SDL_NumJoysticks() > 0)) {
            return SDL_WaitEventTimeout(&event, milliseconds) != 0;
        }
        // Reading the display empties Xlib's queue too, so that poll() sees
        // whatever comes next.
        SDL_PumpEvents();
        if (next_queued(event)) return true;
        if (milliseconds == 0) return false;
        pollfd fds[2] = {{display_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        if (poll(fds, 2, milliseconds) > 0 && (fds[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = read(wake_fd, &count, sizeof count);
        }
        SDL_PumpEvents();
        return next_queued(event);
    }

    static bool next_queued(SDL_Event& event) {
        return SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0;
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

    // Runs `action` at the machine's next host sync.
    void post(Machine& machine, std::function<void(Machine&)> action) {
        machine.post(std::move(action));
        wake_machine();
    }

    // The game's input: on the clock at the machine's next host sync, and
    // written to a replay when it is applied.
    void post_input(Machine& machine, HostInput& input, const ScriptEvent& event) {
        const std::int64_t arrived = steady_nanoseconds();
        input.post(machine, event, [this, arrived](Machine&) {
            const double waited = static_cast<double>(steady_nanoseconds() - arrived) / 1000.0;
            ++stats.input_events;
            input_apply_sum_us += waited;
            stats.input_apply_max_us = std::max(stats.input_apply_max_us, waited);
        });
        machine_sleep.input_posted();
    }

    void wake_machine() { machine_sleep.wake(); }

    void toggle_fullscreen() {
        fullscreen = !fullscreen;
        SDL_SetWindowFullscreen(window, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        picture.redraw();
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

    // The controller's pointer and buttons go to the game as host input, the
    // pointer moving by the real time since the last update.
    void update_gamepad(std::int64_t now, Machine& machine, HostInput& input, const Window& owner) {
        const double seconds = pad_updated == 0 ? 0.0 : std::min((now - pad_updated) / 1e9, 0.1);
        pad_updated = now;
        if (controller == nullptr || owner.script_drives) return;
        for (const ScriptEvent& event : gamepad.update(pad, seconds)) post_input(machine, input, event);
    }

    void handle_controller(const SDL_Event& event) {
        if (event.type == SDL_CONTROLLERDEVICEADDED && controller == nullptr) {
            controller = SDL_GameControllerOpen(event.cdevice.which);
        } else if (event.type == SDL_CONTROLLERDEVICEREMOVED && controller != nullptr &&
                   SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller)) == event.cdevice.which) {
            SDL_GameControllerClose(controller);
            controller = nullptr;
            pad = {};
        }
    }

    void handle(const SDL_Event& event, Machine& machine, HostInput& input, const Window& owner) {
        ScriptEvent applied;
        if (apply_controller_event(event, pad)) return;
        switch (event.type) {
        case SDL_CONTROLLERDEVICEADDED:
        case SDL_CONTROLLERDEVICEREMOVED:
            handle_controller(event);
            return;
        case SDL_QUIT:
            applied.action = ScriptAction::quit;
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                event.window.event == SDL_WINDOWEVENT_RESTORED || event.window.event == SDL_WINDOWEVENT_SHOWN) {
                picture.redraw();
            }
            return;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            // The PC keyboard repeats a held key itself (HostInput), in emulated time.
            if (event.key.repeat != 0) return;
            const auto key = host_key_for_scancode(event.key.keysym.scancode);
            if (!key) return;
            const bool down = event.type == SDL_KEYDOWN;
            if (*key == machine::HostKey::tab && !owner.watch_title.empty()) {
                fast = down;
                wake_machine();
                return;
            }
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
            const ScreenPixel pixel = picture.pointer_pixel(event.motion.x, event.motion.y);
            gamepad.place(pixel.x, pixel.y);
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
        const bool press = (applied.action == ScriptAction::key_down ||
                            (applied.action == ScriptAction::mouse_button && applied.down));
        if (press && owner.on_press) owner.on_press();
        post_input(machine, input, applied);
    }

    void show_title(const Window& owner) {
        const std::string wanted =
            owner.watch_title.empty() ? window_title(paused, owner.sound_recording && owner.sound_recording())
                                      : owner.watch_title + (fast ? " \u2014 8\u00d7" : "");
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
};

Window::Window(const Settings& settings) : impl_(std::make_unique<Impl>(settings.scaling)) {
    // SIGINT and SIGTERM stay ours: they ask the game to quit like a closed window.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Without a Wayland session SDL's Wayland probe only prints noise.
    if (std::getenv("SDL_VIDEODRIVER") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,KMSDRM");
    }
    avoid_wayland_without_seat();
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
    // Without it the window still plays; controllers present at the start
    // come as events of their own.
    impl_->controllers = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    // The window's pixels go straight to the display (shared memory on X11),
    // only where they changed; SDL would otherwise put a renderer between,
    // which redraws the whole window at every update. SDL's Wayland and
    // KMSDRM drivers have no window pixels of their own, and SDL decides
    // only once whether a renderer stands in: there it must.
    if (driver != "wayland" && driver != "KMSDRM") SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    Impl& impl = *impl_;
    impl.fullscreen = settings.fullscreen;
    SDL_Rect desktop{0, 0, 1280, 960};
    SDL_GetDisplayUsableBounds(0, &desktop);
    SDL_Rect screen = desktop;
    SDL_GetDisplayBounds(0, &screen);
    int scale = fitting_scale(settings.scale == 0 ? 2 : settings.scale, desktop.w, desktop.h);
    if (settings.scale > scale) {
        std::fprintf(stderr, "karomix: KAROMIX_SCALE=%d does not fit the desktop (%d x %d); using %d\n", settings.scale,
                     desktop.w, desktop.h, scale);
    }
    std::int64_t refresh_nanoseconds = 1'000'000'000 / 60;
    SDL_DisplayMode mode{};
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0) {
        refresh_nanoseconds = 1'000'000'000 / mode.refresh_rate;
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
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (SDL_GetWindowWMInfo(impl.window, &wm) && wm.subsystem == SDL_SYSWM_X11) {
        impl.display_fd = ConnectionNumber(wm.info.x11.display);
        impl.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    impl.picture.start(impl.window, refresh_nanoseconds, steady_nanoseconds());
}

Window::~Window() = default;

void print_window_stats(std::ostream& out, std::int64_t started, const Window::Stats& window,
                        const AudioStream::Stats& audio, const SdlAudioSink::DeviceStats& device) {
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
    // When, in seconds from the process's start.
    const auto at = [started](std::int64_t real) { return real > 0 ? static_cast<double>(real - started) / 1e9 : 0.0; };
    if (audio.first_sound_real > 0) put("audio_first_sound_at_s", "%.2f", at(audio.first_sound_real));
    put("audio_gaps", "%lld", static_cast<long long>(audio.gaps));
    if (audio.gaps > 0) put("audio_last_gap_at_s", "%.1f", at(audio.last_gap_real));
    put("audio_dropped_samples", "%lld", static_cast<long long>(audio.dropped_samples));
    put("audio_latency_ms", "mean %.1f max %.1f at %.1f s, %.1f ms after the pull before, %.1f ms late", audio.latency_mean_ms,
        audio.latency_max_ms, at(audio.latency_max_real), audio.latency_max_pull_interval_ms, audio.latency_max_late_ms);
    put("audio_settled_latency_max_ms", "%.1f", audio.settled_latency_max_ms);
    put("audio_sound_latency_ms", "mean %.1f max %.1f at %.1f s", audio.sound_latency_mean_ms,
        audio.sound_latency_max_ms, at(audio.sound_latency_max_real));
    put("audio_longest_pull_interval_ms", "%.1f at %.1f s", audio.longest_pull_interval_ms,
        at(audio.longest_pull_interval_real));
    put("audio_device_opens", "%lld", static_cast<long long>(device.opens));
    put("audio_device_open_ms", "mean %.1f max %.1f", device.open_ms_mean, device.open_ms_max);
    put("audio_resumes", "%lld", static_cast<long long>(audio.resumes));
    put("audio_resume_latency_ms", "max %.1f", audio.resume_latency_max_ms);
    put("audio_skipped_silence_samples", "%lld", static_cast<long long>(audio.skipped_silence_samples));
    put("audio_device_lost_samples", "%lld at %.1f s", static_cast<long long>(audio.device_lost_samples),
        at(audio.device_lost_first_real));
    put("machine_late_max_ms", "%.1f at %.1f s", window.machine_late_max_ms, at(window.machine_late_max_real));
    put("clock_behind_ms", "%.1f max %.1f", window.clock_behind_ms, window.clock_behind_max_ms);
    const auto scheduling = [](int realtime) { return realtime < 0 ? "-" : realtime > 0 ? "real-time" : "ordinary"; };
    put("sound_threads", "device %s machine %s", scheduling(audio.device_realtime), scheduling(window.machine_realtime));
}

void Window::audio_clock_started() { impl_->machine_sleep.wake(); }

bool Window::standing_still(const Machine& machine) const {
    return !machine.speaker.on && machine.now() - impl_->last_change > idle_after;
}

Window::Stats Window::stats() const {
    Stats stats = impl_->stats;
    stats.presents = impl_->picture.presents();
    stats.first_picture_nanoseconds = impl_->picture.first_picture_nanoseconds();
    stats.frames_handed_over = impl_->picture.frames_handed_over();
    if (stats.input_events > 0) stats.input_apply_mean_us = impl_->input_apply_sum_us / static_cast<double>(stats.input_events);
    return stats;
}

int Window::run(Machine& machine, HostInput& input, const std::function<int()>& game) {
    Impl& impl = *impl_;
    machine.on_retrace = [&impl](Machine& m) { impl.hand_over(m); };
    impl.last_change = machine.now();
    DeviceFollow clock;
    // Input that arrives while the machine sleeps is applied at the sync it
    // sleeps in, within a few milliseconds of real time (MachineSleep); one
    // sync every 2 ms is then enough for the sound and the pacing.
    const machine::Counts machine_sync_period = machine.sync_period;
    machine.sync_period = window_sync_period;
    bool was_fast = false;
    PaceAnchor fast_anchor;
    machine.on_sync = [this, &impl, &clock, &was_fast, &fast_anchor](Machine& m) {
        if (m.paused() != impl.paused.exchange(m.paused())) impl.wake_window();  // for the title
        // The sound takes what is decided before the machine sleeps.
        if (after_sync) after_sync(m);
        const std::int64_t real_now = steady_nanoseconds();
        // Played fast, emulated time is held to a clock of its own that runs
        // `watch_fast_factor` times as fast, from where the speed changed; at
        // normal speed the host's own clock, following the sound device's,
        // starts again from there.
        const bool fast = impl.fast;
        if (fast != was_fast) {
            fast_anchor = {m.now(), real_now};
            if (!fast) restart_follow(clock, fast_anchor);
            was_fast = fast;
            impl.wake_window();  // for the title
        }
        PaceStep step;
        if (fast) {
            const machine::Counts paced_now =
                fast_anchor.emulated + (m.now() - fast_anchor.emulated) / watch_fast_factor;
            step = pace(fast_anchor, paced_now, real_now, pace_slack_nanoseconds);
            if (step.lag_dropped) fast_anchor = {m.now(), real_now};
        } else {
            const std::optional<PaceAnchor> device = audio_clock ? audio_clock() : std::nullopt;
            if (m.speaker.on) impl.last_change = m.now();
            const bool idle = m.now() - impl.last_change > idle_after;
            const std::int64_t slack = !idle ? pace_slack_nanoseconds
                                       : device ? idle_slack_nanoseconds
                                                : idle_slack_without_device_nanoseconds;
            step = pace(follow_device(clock, device, m.now(), real_now), m.now(), real_now, slack);
            if (step.lag_dropped) restart_follow(clock, step.anchor);
            impl.stats.clock_behind_ms = static_cast<double>(clock.correction) / 1e6;
            impl.stats.clock_behind_max_ms = std::max(impl.stats.clock_behind_max_ms, impl.stats.clock_behind_ms);
            if (static_cast<double>(step.late_nanoseconds) / 1e6 > impl.stats.machine_late_max_ms) {
                impl.stats.machine_late_max_ms = static_cast<double>(step.late_nanoseconds) / 1e6;
                impl.stats.machine_late_max_real = real_now;
            }
        }
        if (step.sleep_nanoseconds > 0) impl.machine_sleep.sleep(std::min(step.sleep_nanoseconds, longest_sleep_nanoseconds));
    };

    int result = 0;
    std::exception_ptr failure;
    impl.game_done = false;
    impl.waker_stop = false;
    std::thread waker;
    if (impl.wake_fd < 0) {
        waker = std::thread([&impl] {
            pthread_setname_np(pthread_self(), "karomix-waker");
            impl.run_waker();
        });
    }
    std::thread machine_thread([&] {
        // The sound device waits on nothing, but its samples come from this
        // thread: on a busy host it should be scheduled ahead of others.
        impl.stats.machine_realtime = raise_sound_thread(SoundThread::machine) ? 1 : 0;
        pthread_setname_np(pthread_self(), "karomix-machine");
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
        int wait = impl.picture.wait_milliseconds(steady_nanoseconds());
        // A leaning stick moves the pointer with no event of its own.
        if (impl.gamepad.moving()) wait = wait < 0 ? gamepad_frame_milliseconds : std::min(wait, gamepad_frame_milliseconds);
        if (impl.wait_event(event, wait)) {
            do {
                impl.handle(event, machine, input, *this);
            } while (Impl::next_queued(event));
        }
        impl.show_title(*this);
        const std::int64_t now = steady_nanoseconds();
        impl.update_gamepad(now, machine, input, *this);
        impl.picture.update(now);
        impl.picture.present_if_due(now);
    }
    machine_thread.join();
    {
        std::lock_guard lock(impl.waker_mutex);
        impl.waker_stop = true;
    }
    impl.waker_signal.notify_one();
    if (waker.joinable()) waker.join();
    machine.on_retrace = nullptr;
    machine.on_sync = nullptr;
    machine.sync_period = machine_sync_period;
    if (failure) std::rethrow_exception(failure);
    return result;
}

}  // namespace karomix::host
