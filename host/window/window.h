// The SDL2 window: the game runs on its own thread (the machine thread) held to
// real time (following the sound device's clock within a few milliseconds
// when there is one); this thread shows
// its screen, drawn on the CPU straight into the window's pixels where it
// changed, and hands it the keyboard and mouse. Host keys (Alt+Enter and F11:
// full screen) never reach the game.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include <optional>

#include "host/session/input.h"
#include "host/session/pacing.h"
#include "host/session/settings.h"
#include "host/window/audio_sdl.h"
#include "host/window/hotkeys.h"
#include "machine/host_keys.h"
#include "machine/machine.h"

namespace karomix::host {

// No display could be opened; `what()` is the one line for standard error.
struct NoDisplay : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Exit code of the executable when no display can be opened; the game's own are 0 and 255.
constexpr int no_display_exit_code = 3;

// Holding Tab while watching a replay plays it this many times as fast.
constexpr int watch_fast_factor = 8;

class Window {
public:
    // Opens the window; throws NoDisplay.
    explicit Window(const Settings& settings);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Runs `game` on the machine thread until it returns, showing `machine`'s
    // screen meanwhile; gives what `game` returned. The host's keys and mouse
    // reach the machine through `input`; closing the window asks it to quit.
    int run(machine::Machine& machine, HostInput& input, const std::function<int()>& game);

    // Runs on the machine thread at every host sync (every 2 emulated
    // milliseconds), before the pacing may sleep: the place for the audio sink.
    std::function<void(machine::Machine&)> after_sync;
    // Runs on the window's thread when the player presses a key or a mouse
    // button for the game: the sound device may be opened ahead of the tone
    // that often follows.
    std::function<void()> on_press;
    // Runs on the machine thread for each hotkey pressed.
    std::function<void(machine::Machine&, Hotkey)> on_hotkey;
    // Asked by the window's thread: whether to say "recording" in the title.
    std::function<bool()> sound_recording;
    // A script plays the game (a replay): the host's keys and mouse do not
    // reach it; hotkeys and closing the window still work.
    bool script_drives = false;
    // Watching a replay (karomix --watch): the title to show, and holding Tab
    // plays it `watch_fast_factor` times as fast. Tab never reaches the game then.
    std::string watch_title;
    // The sound device's clock: while it gives fresh anchors, the host's clock
    // is moved towards it (follow_device); a stalled device is not waited for.
    std::function<std::optional<PaceAnchor>()> audio_clock;
    // Any thread: `audio_clock` gives its first anchor (a device started or
    // restarted). The machine, which may sleep far ahead while it has no
    // device's clock, paces itself on it at once.
    void audio_clock_started();

    // What the window measured of itself (KAROMIX_STATS=1).
    struct Stats {
        std::int64_t first_picture_nanoseconds = -1;  // steady clock at the first present of a game frame
        std::int64_t presents = 0;
        std::int64_t frames_handed_over = 0;          // retraces that showed a changed screen
        std::int64_t input_events = 0;
        double input_apply_mean_us = 0, input_apply_max_us = 0;  // host event to the machine applying it
        // The machine thread's worst lateness behind its paced time at normal
        // speed (woken late or too slow): over the sound's margin, the device
        // finds its samples not yet decided.
        double machine_late_max_ms = 0;
        std::int64_t machine_late_max_real = 0;  // when (host's steady clock, ns)
        int machine_realtime = -1;  // the machine's thread real-time (1) or not (0); -1: not started
        // How far the game's clock runs behind the host's own (positive) or
        // ahead of it, by following the sound device's: at the last host
        // sync at normal speed, and the most behind it ever was.
        double clock_behind_ms = 0, clock_behind_max_ms = 0;
    };
    Stats stats() const;

    // Machine thread: the picture has not changed and the speaker has not
    // sounded for a while (the game waits at a prompt, or is paused).
    bool standing_still(const machine::Machine& machine) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The figures of KAROMIX_STATS=1, one `karomix: stats NAME VALUE` line each;
// `started` is the steady clock when the process began.
void print_window_stats(std::ostream& out, std::int64_t started, const Window::Stats& window,
                        const AudioStream::Stats& audio, const SdlAudioSink::DeviceStats& device);

}  // namespace karomix::host
