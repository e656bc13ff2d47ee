#include "host/browser/browser_page.h"

#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "host/browser/audio_rate.h"
#include "host/browser/browser_keys.h"
#include "host/media/capture.h"
#include "host/media/viewport.h"
#include "host/session/gamepad.h"
#include "host/session/input.h"
#include "host/session/pacing.h"
#include "machine/mouse_driver.h"

namespace karomix::host {

namespace {

using machine::Machine;

constexpr const char* canvas_selector = "#screen";
// The VGA cursor blinks at one sixteenth of the frame rate.
constexpr std::uint64_t cursor_blink_frames = 16;
// A picture that stands still this long (half a second) waits for the player.
constexpr std::uint64_t waiting_still_frames = 30;
// Ahead of real time by less than this, the game runs on: each yield unwinds
// and rewinds the game's whole stack (ASYNCIFY) and costs the page a timer
// task, so the game wakes about once per animation frame (at every 4 ms the
// page cost about a third more than a page that only animates); the sound's
// queue (60 ms) and the input lose nothing by the longer sleeps.
constexpr std::int64_t shortest_yield_nanoseconds = 16'000'000;
// Behind real time, the page still gets its events handled this often; on a
// phone's slower processor a run stays well under the 50 ms that the page's
// start-up and input may be held up by one task.
constexpr std::int64_t longest_run_nanoseconds = 10'000'000;
// The page's input comes in with its tasks, the game wakes about once per
// animation frame and the sound goes in blocks of 16 ms: a host sync every
// 4 ms of emulated time loses nothing, and each costs the page a reading of
// its clock and a call of the sound's renderer.
constexpr machine::Counts page_sync_period = machine::timer_hz / 250;

std::int64_t page_nanoseconds() { return static_cast<std::int64_t>(emscripten_get_now() * 1e6); }

// The page's sound: the speaker rendered by the same band-limited renderer as
// natively and handed to the audio worklet (web/speaker_worklet.js) in blocks
// of 16 ms, its queue held at about 60 ms by the rate control of audio_rate.h.
class WebAudioSink {
public:
    explicit WebAudioSink(const RenderOptions& options) : options_(options), rate_(rate_settings()) {}

    void feed(Machine& machine) {
        render_speaker_until_now(machine, renderer_, options_, true, rendered_);
        if (rendered_.size() < block_samples) return;
        const int queued = EM_ASM_INT({ return Module.karomixAudio ? Module.karomixAudio.queued() : -1; });
        if (queued < 0) {  // not started: the page waits for a click or key
            rendered_.clear();
            return;
        }
        const RateDecision decision = rate_.update(queued);
        queued_.assign(static_cast<std::size_t>(std::max<std::int64_t>(decision.silence, 0)), 0);
        resampler_.process(rendered_, decision.ratio, queued_);
        EM_ASM({ Module.karomixAudio.send(HEAP16.subarray($0 >> 1, ($0 >> 1) + $1), $2); },
               queued_.data(), static_cast<int>(queued_.size()), decision.clear ? 1 : 0);
        rendered_.clear();
    }

private:
    static constexpr std::size_t block_samples = audio_sample_rate * 2 / 125;  // 16 ms: a message a frame

    static RateControlSettings rate_settings() {
        RateControlSettings settings;
        // A page's thread can be held up for tens of milliseconds on a busy host.
        settings.target = audio_sample_rate * 3 / 50.0;                 // 60 ms
        settings.underrun = audio_sample_rate / 200.0;                  // 5 ms
        settings.overflow = settings.target + audio_sample_rate / 5.0;  // + 200 ms
        return settings;
    }

    RenderOptions options_;
    std::optional<AudioRenderer> renderer_;
    RateControl rate_;
    Resampler resampler_;
    std::vector<std::int16_t> rendered_;
    std::vector<std::int16_t> queued_;
};

int dom_button_number(unsigned short button) {
    switch (button) {
    case 0: return 0;  // left
    case 2: return 1;  // right
    case 1: return 2;  // middle
    default: return -1;
    }
}

// The 16 colours as the canvas's RGBA bytes, read as one little-endian word.
std::array<std::uint32_t, 16> palette_rgba() {
    std::array<std::uint32_t, 16> rgba{};
    const auto rgb = palette_rgb();
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        rgba[i] = 0xFF000000u | (rgb[i] & 0xFF) << 16 | (rgb[i] & 0xFF00) | (rgb[i] >> 16 & 0xFF);
    }
    return rgba;
}

// The columns [first, last) where two rows of the picture differ; empty
// (first == last) where they are the same.
struct ColumnSpan {
    int first = 0, last = 0;
};

ColumnSpan differing_columns(const std::uint8_t* a, const std::uint8_t* b, int width) {
    const auto [first, last] = differing_span(a, b, width);
    return {first, last};
}

// A part of the picture that changed, [left, right) x [top, bottom).
struct ChangedBox {
    int left = 0, right = 0, top = 0, bottom = 0;
};

// The parts of the picture that changed, rows taken top to bottom: changed
// rows further apart than `gap_rows` go in boxes of their own. In play that is
// a box around the ball and one around the paddle, not one around both: the
// canvas copies about 800 pixels a frame, where the box around both held
// 50,000.
class ChangedBoxes {
public:
    bool empty() const { return count_ == 0; }
    const ChangedBox* begin() const { return boxes_.data(); }
    const ChangedBox* end() const { return boxes_.data() + count_; }
    void add(int row, ColumnSpan columns) {
        if (count_ > 0 && (row - boxes_[count_ - 1].bottom < gap_rows || count_ == boxes_.size())) {
            ChangedBox& box = boxes_[count_ - 1];
            box.left = std::min(box.left, columns.first);
            box.right = std::max(box.right, columns.last);
            box.bottom = row + 1;
            return;
        }
        boxes_[count_++] = {columns.first, columns.last, row, row + 1};
    }

private:
    static constexpr int gap_rows = 16;
    std::array<ChangedBox, 4> boxes_{};
    std::size_t count_ = 0;
};

}  // namespace

struct BrowserPage::Impl {
    Impl(const Settings& settings, ReplayRecorder* recorder, bool replay_drives)
        : audio({settings.volume, settings.speaker_filter}), input({}, recorder), replay_drives(replay_drives) {}

    Machine* machine = nullptr;
    WebAudioSink audio;
    // What the canvas shows now: the RGBA picture, and what it was made from.
    // A picture of a new size is converted whole before it is shown, so its
    // words are not cleared first.
    std::unique_ptr<std::uint32_t[]> rgba;
    int width = machine::screen_width, height = machine::screen_height;
    const std::array<std::uint32_t, 16> palette = palette_rgba();
    machine::VideoMode sent_mode = machine::VideoMode::text_80x25;
    std::array<std::uint8_t, machine::screen_width * machine::screen_height> sent_pixels{};
    machine::ShownScreen shown;
    bool sent_cursor_on = false;
    ColourPicture picture;
    ColourPicture next_picture;
    std::uint64_t frames = 0;
    PaceAnchor anchor;
    bool anchored = false;
    std::int64_t last_yield = 0;
    // Input from the page's touch, on-screen keys and gamepads, applied as the window's is.
    HostInput input;
    const bool replay_drives;
    GamepadPointer gamepad;
    bool typing = false;
    // Retraces since the picture last changed; the page starts on a text screen.
    std::uint64_t still_frames = 0;
    bool shown_waiting = true;

    void apply(const ScriptEvent& event) {
        if (machine == nullptr || replay_drives) return;
        input.post(*machine, event);
    }

    void move_pointer(ScreenPixel pixel) {
        gamepad.place(pixel.x, pixel.y);
        ScriptEvent move;
        move.action = ScriptAction::mouse_move;
        move.x = pixel.x;
        move.y = pixel.y;
        apply(move);
    }

    // The line editor shows the cursor exactly while it waits for a key: the
    // page then offers its text field (the phone's keyboard).
    void show_typing(const machine::Display& display) {
        const bool waiting = display.mode == machine::VideoMode::text_80x25 && !display.cursor.hidden;
        if (waiting == typing) return;
        typing = waiting;
        EM_ASM({ if (Module.karomixTyping) Module.karomixTyping($0 !== 0); }, waiting ? 1 : 0);
    }

    // Only what changed is converted and goes to the canvas: in play that is
    // the box the ball and the paddle moved in, not the whole picture; only
    // the rows that the display's record says may have changed since the last
    // time are looked at.
    // `at_retrace` false: the screen as it is now, between retraces, where
    // real time passes without emulated time (the cursor's blink counts
    // retraces only).
    void present(machine::Display& display, bool at_retrace = true) {
        if (at_retrace) ++frames;
        show_typing(display);
        const bool cursor_on = frames / (cursor_blink_frames / 2) % 2 == 0;
        const bool all = !rgba || display.mode != sent_mode;
        // A whole new picture, the game's first above all, is the page's
        // largest piece of work: the page gets its turn before it is made and
        // before it goes to the canvas, wherever the game has held the page
        // its time already.
        if (all) yield_if_held();
        const auto pixel_rows = display.changed_pixel_rows.take();
        const bool cells_changed = display.changed_cell_rows.take().any();
        const ChangedBoxes changed = display.mode == machine::VideoMode::text_80x25
                                         ? take_text_screen(display, cells_changed, cursor_on, all)
                                         : take_graphics_screen(display, pixel_rows, all);
        sent_mode = display.mode;
        if (all) yield_if_held();
        for (const ChangedBox& box : changed) {
            EM_ASM({ Module.karomixPresent($0, $1, $2, $3, $4, $5, $6); }, rgba.get(), width, height, box.left,
                   box.top, box.right, box.bottom);
        }
        if (!changed.empty()) {
            still_frames = 0;
        } else if (at_retrace) {
            ++still_frames;
        }
        show_waiting(display);
    }

    // A player takes up a gamepad while the game waits: on its text screens
    // and while the picture stands still (a question between rounds); the page
    // listens for gamepads then (page_controls.js).
    void show_waiting(const machine::Display& display) {
        const bool waiting = display.mode == machine::VideoMode::text_80x25 || still_frames >= waiting_still_frames;
        if (waiting == shown_waiting) return;
        shown_waiting = waiting;
        EM_ASM({ if (Module.karomixWaiting) Module.karomixWaiting($0 !== 0); }, waiting ? 1 : 0);
    }

    void resize(int new_width, int new_height) {
        width = new_width;
        height = new_height;
        rgba.reset(new std::uint32_t[static_cast<std::size_t>(width) * height]);
    }

    void convert_row(const std::uint8_t* colours, int y, ColumnSpan columns) {
        std::uint32_t* out = rgba.get() + static_cast<std::size_t>(y) * width;
        const std::uint32_t* colour_words = palette.data();
        for (int x = columns.first; x < columns.last; ++x) out[x] = colour_words[colours[x] & 0x0F];
    }

    // The graphics screen's rows that may have changed since the last time are
    // compared with what was sent where they lie: the others are as sent.
    ChangedBoxes take_graphics_screen(const machine::Display& display,
                                      const machine::ChangedRows<machine::screen_height>& changed_rows, bool all) {
        if (all) resize(machine::screen_width, machine::screen_height);
        ChangedBoxes changed;
        for (int y = 0; y < height; ++y) {
            if (!all && !changed_rows.test(y)) continue;
            const std::size_t offset = static_cast<std::size_t>(y) * width;
            const std::uint8_t* row = display.pixels.data() + offset;
            std::uint8_t* sent = sent_pixels.data() + offset;
            const ColumnSpan columns = all ? ColumnSpan{0, width} : differing_columns(row, sent, width);
            if (columns.first == columns.last) continue;
            std::memcpy(sent + columns.first, row + columns.first, static_cast<std::size_t>(columns.last - columns.first));
            convert_row(row, y, columns);
            changed.add(y, columns);
        }
        return changed;
    }

    // The text screen is drawn again only when its cells, its cursor or the
    // cursor's blink changed; cells the display's record leaves out are as shown.
    ChangedBoxes take_text_screen(const machine::Display& display, bool cells_changed, bool cursor_on, bool all) {
        const bool blinking = !display.cursor.hidden;
        if (!all && (!cells_changed || display.cells == shown.cells) && display.cursor == shown.cursor &&
            (!blinking || cursor_on == sent_cursor_on)) {
            return {};
        }
        machine::copy_shown_screen(display, shown);
        sent_cursor_on = cursor_on;
        render_picture(shown, next_picture, cursor_on ? TextCursor::shown : TextCursor::hidden);
        if (all) resize(next_picture.width, next_picture.height);
        ChangedBoxes changed;
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* row = next_picture.colours.data() + static_cast<std::size_t>(y) * width;
            const ColumnSpan columns =
                all ? ColumnSpan{0, width}
                    : differing_columns(row, picture.colours.data() + static_cast<std::size_t>(y) * width, width);
            if (columns.first == columns.last) continue;
            convert_row(row, y, columns);
            changed.add(y, columns);
        }
        std::swap(next_picture, picture);
        return changed;
    }

    // Held to real time: sleeping yields to the page, which then handles its events.
    void pace_to_real_time(Machine& m) {
        const std::int64_t real_now = page_nanoseconds();
        if (!anchored) {
            anchor = {m.now(), real_now};
            anchored = true;
        }
        const PaceStep step = pace(anchor, m.now(), real_now);
        anchor = step.anchor;
        if (step.sleep_nanoseconds >= shortest_yield_nanoseconds) {
            yield(static_cast<unsigned>(step.sleep_nanoseconds / 1'000'000));
        } else {
            yield_if_held(real_now);
        }
    }

    // The page gets its turn once the game has held it its time.
    void yield_if_held(std::int64_t real_now = page_nanoseconds()) {
        if (real_now - last_yield > longest_run_nanoseconds) yield(0);
    }

    void yield(unsigned milliseconds) {
        emscripten_sleep(milliseconds);
        last_yield = page_nanoseconds();
    }

    ScreenPixel pointer_pixel(double x, double y) const {
        double css_width = 0, css_height = 0;
        emscripten_get_element_css_size(canvas_selector, &css_width, &css_height);
        const Rect place = picture_rect(static_cast<int>(css_width), static_cast<int>(css_height), Scaling::nearest);
        return screen_pixel_at(static_cast<int>(x), static_cast<int>(y), place, width, height);
    }
};

namespace {

// The page's own controls and its text field keep the keys typed into them.
// With nothing in focus every key but Tab goes to the game, and Tab to the
// page's controls; once the picture has the focus from a click on it, Tab
// too (reached by Tab, the picture passes Tab on to the controls).
bool key_for_the_game(std::string_view code) {
    return EM_ASM_INT({
        var focused = document.activeElement;
        if (focused && focused.id === 'screen') return !$0 || focused.karomixClicked ? 1 : 0;
        return (!focused || focused === document.body) && !$0;
    }, code == "Tab" ? 1 : 0) != 0;
}

BrowserPage::Impl* running_page = nullptr;

EM_BOOL on_key(int type, const EmscriptenKeyboardEvent* event, void* data) {
    auto& impl = *static_cast<BrowserPage::Impl*>(data);
    const std::string_view code = event->code;
    const bool down = type == EMSCRIPTEN_EVENT_KEYDOWN;
    // Full screen is the page's: Alt+Enter and F11 never reach the game.
    if ((code == "Enter" && event->altKey) || code == "F11") {
        if (down) EM_ASM({ Module.karomixToggleFullScreen(); });
        return EM_TRUE;
    }
    const auto key = host_key_for_code(code);
    if (!key || impl.machine == nullptr || !key_for_the_game(code)) return EM_FALSE;
    // The PC keyboard repeats a held key itself (HostInput), in emulated time.
    if (!(down && event->repeat)) {
        ScriptEvent applied;
        applied.action = down ? ScriptAction::key_down : ScriptAction::key_up;
        applied.key = *key;
        impl.apply(applied);
    }
    // The page's own reload and developer keys keep working.
    return code == "F5" || code == "F12" ? EM_FALSE : EM_TRUE;
}

EM_BOOL on_mouse(int type, const EmscriptenMouseEvent* event, void* data) {
    auto& impl = *static_cast<BrowserPage::Impl*>(data);
    if (impl.machine == nullptr) return EM_FALSE;
    const ScreenPixel pixel = impl.pointer_pixel(event->targetX, event->targetY);
    impl.move_pointer(pixel);
    if (type == EMSCRIPTEN_EVENT_MOUSEDOWN || type == EMSCRIPTEN_EVENT_MOUSEUP) {
        ScriptEvent applied;
        applied.action = ScriptAction::mouse_button;
        applied.button = dom_button_number(event->button);
        applied.down = type == EMSCRIPTEN_EVENT_MOUSEDOWN;
        if (applied.button >= 0) impl.apply(applied);
    }
    return EM_TRUE;
}

}  // namespace

// What the page's script (page_controls.js) calls: a key by its `code` from the
// on-screen keys or the text field, a finger at (x, y) CSS pixels on the
// picture, a mouse button from a tap, and the first gamepad once a frame.
extern "C" {

EMSCRIPTEN_KEEPALIVE void karomix_page_key(const char* code, int down) {
    const auto key = host_key_for_code(code);
    if (running_page == nullptr || !key) return;
    ScriptEvent event;
    event.action = down != 0 ? ScriptAction::key_down : ScriptAction::key_up;
    event.key = *key;
    running_page->apply(event);
}

EMSCRIPTEN_KEEPALIVE void karomix_page_pointer(double x, double y) {
    if (running_page != nullptr) running_page->move_pointer(running_page->pointer_pixel(x, y));
}

EMSCRIPTEN_KEEPALIVE void karomix_page_button(int button, int down) {
    if (running_page == nullptr || button < 0 || button > 2) return;
    ScriptEvent event;
    event.action = ScriptAction::mouse_button;
    event.button = button;
    event.down = down != 0;
    running_page->apply(event);
}

// `buttons`: bit 0 A, 1 B, 2 X, 3 Y, 4 Start, 5 to 8 the d-pad left, right, up, down.
EMSCRIPTEN_KEEPALIVE void karomix_page_gamepad(double stick_x, double stick_y, int buttons, double seconds) {
    if (running_page == nullptr) return;
    const auto held = [buttons](int bit) { return (buttons >> bit & 1) != 0; };
    const GamepadState state{.stick_x = stick_x, .stick_y = stick_y,
                             .dpad_left = held(5), .dpad_right = held(6), .dpad_up = held(7), .dpad_down = held(8),
                             .a = held(0), .b = held(1), .x = held(2), .y = held(3), .start = held(4)};
    for (const ScriptEvent& event : running_page->gamepad.update(state, seconds)) running_page->apply(event);
}

}  // extern "C"

BrowserPage::BrowserPage(const Settings& settings, ReplayRecorder* recorder, bool replay_drives)
    : impl_(std::make_unique<Impl>(settings, recorder, replay_drives)) {
    Impl* impl = impl_.get();
    emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_DOCUMENT, impl, EM_TRUE, on_key);
    emscripten_set_keyup_callback(EMSCRIPTEN_EVENT_TARGET_DOCUMENT, impl, EM_TRUE, on_key);
    emscripten_set_mousemove_callback(canvas_selector, impl, EM_TRUE, on_mouse);
    emscripten_set_mousedown_callback(canvas_selector, impl, EM_TRUE, on_mouse);
    emscripten_set_mouseup_callback(canvas_selector, impl, EM_TRUE, on_mouse);
}

BrowserPage::~BrowserPage() {
    emscripten_html5_remove_all_event_listeners();
}

int BrowserPage::run(Machine& machine, const std::function<int()>& game) {
    Impl& impl = *impl_;
    impl.machine = &machine;
    running_page = &impl;
    const machine::Counts machine_sync_period = machine.sync_period;
    machine.sync_period = page_sync_period;
    machine.on_retrace = [&impl](Machine& m) { impl.present(m.display); };
    // The sound takes what is decided before the game sleeps, as in the window.
    machine.on_sync = [&impl](Machine& m) {
        impl.audio.feed(m);
        impl.pace_to_real_time(m);
    };
    // The intro's text shows while it lingers, as on a PC, not at the next retrace after.
    machine.on_host_wait = [&impl](Machine& m, int milliseconds) {
        impl.present(m.display, false);
        impl.yield(static_cast<unsigned>(milliseconds));
    };
    // The record and its replay (written by the hook already there) go back to IndexedDB together.
    machine.on_file_saved = [earlier = std::move(machine.on_file_saved)](Machine& m) {
        if (earlier) earlier(m);
        EM_ASM({ Module.karomixSaveFiles(); });
    };
    // The page's start-up so far (the game's files, the machine) is one task;
    // the game starts in the next.
    impl.yield(0);
    const int result = game();
    machine.on_retrace = nullptr;
    machine.on_sync = nullptr;
    machine.on_host_wait = nullptr;
    machine.on_file_saved = nullptr;
    machine.sync_period = machine_sync_period;
    impl.machine = nullptr;
    running_page = nullptr;
    return result;
}

}  // namespace karomix::host
