#include "host/browser_page.h"

#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <vector>

#include "host/audio_rate.h"
#include "host/browser_keys.h"
#include "host/capture.h"
#include "host/pacing.h"
#include "host/viewport.h"
#include "machine/mouse_driver.h"

namespace karomix::host {

namespace {

using machine::Machine;

constexpr const char* canvas_selector = "#screen";
// The VGA cursor blinks at one sixteenth of the frame rate.
constexpr std::uint64_t cursor_blink_frames = 16;
// Ahead of real time by less than this, the game runs on; the page's timers
// wake no more often than every 4 ms anyway.
constexpr std::int64_t shortest_yield_nanoseconds = 4'000'000;
// Behind real time, the page still gets its events handled this often.
constexpr double longest_run_milliseconds = 50.0;

std::int64_t page_nanoseconds() { return static_cast<std::int64_t>(emscripten_get_now() * 1e6); }

// The page's sound: the speaker rendered by the same band-limited renderer as
// natively and handed to the audio worklet (web/speaker_worklet.js) in blocks
// of 8 ms, its queue held at about 60 ms by the rate control of audio_rate.h.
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
    static constexpr std::size_t block_samples = audio_sample_rate / 125;  // 8 ms: fewer messages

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

}  // namespace

struct BrowserPage::Impl {
    explicit Impl(const Settings& settings) : audio({settings.volume, settings.speaker_filter}) {}

    Machine* machine = nullptr;
    WebAudioSink audio;
    machine::ShownScreen shown;
    ColourPicture picture;
    ColourPicture next_picture;
    std::vector<std::uint8_t> rgba;
    std::array<std::uint32_t, 16> palette = palette_rgb();
    std::uint64_t frames = 0;
    bool first_frame = true;
    PaceAnchor anchor;
    bool anchored = false;
    double last_yield = 0;

    // Only the rows that changed go to the canvas: in play that is the band
    // the ball and the paddle moved in, not the whole picture.
    void present(const machine::Display& display) {
        machine::copy_shown_screen(display, shown);
        ++frames;
        const bool cursor_on = frames / (cursor_blink_frames / 2) % 2 == 0;
        render_picture(shown, next_picture, cursor_on ? TextCursor::shown : TextCursor::hidden);
        const int width = next_picture.width;
        int first = 0, last = next_picture.height;  // the rows to send, [first, last)
        if (!first_frame && next_picture.height == picture.height) {
            const auto row_differs = [&](int y) {
                const auto offset = static_cast<std::ptrdiff_t>(y) * width;
                return !std::equal(next_picture.colours.begin() + offset, next_picture.colours.begin() + offset + width,
                                   picture.colours.begin() + offset);
            };
            while (first < last && !row_differs(first)) ++first;
            if (first == last) return;
            while (!row_differs(last - 1)) --last;
        }
        first_frame = false;
        std::swap(next_picture, picture);
        rgba.resize(picture.colours.size() * 4);
        const std::size_t begin = static_cast<std::size_t>(first) * width, end = static_cast<std::size_t>(last) * width;
        for (std::size_t i = begin; i < end; ++i) {
            const std::uint32_t rgb = palette[picture.colours[i]];
            rgba[4 * i] = static_cast<std::uint8_t>(rgb >> 16);
            rgba[4 * i + 1] = static_cast<std::uint8_t>(rgb >> 8);
            rgba[4 * i + 2] = static_cast<std::uint8_t>(rgb);
            rgba[4 * i + 3] = 255;
        }
        EM_ASM({ Module.karomixPresent(HEAPU8.subarray($0, $0 + $1 * ($4 - $3) * 4), $1, $2, $3, $4); },
               rgba.data() + 4 * begin, width, picture.height, first, last);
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
        } else if (emscripten_get_now() - last_yield > longest_run_milliseconds) {
            yield(0);
        }
    }

    void yield(unsigned milliseconds) {
        emscripten_sleep(milliseconds);
        last_yield = emscripten_get_now();
    }

    ScreenPixel pointer_pixel(double x, double y) const {
        double width = 0, height = 0;
        emscripten_get_element_css_size(canvas_selector, &width, &height);
        const Rect place = picture_rect(static_cast<int>(width), static_cast<int>(height), Scaling::nearest);
        return screen_pixel_at(static_cast<int>(x), static_cast<int>(y), place, picture.width, picture.height);
    }
};

namespace {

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
    if (!key || impl.machine == nullptr) return EM_FALSE;
    if (down) {
        impl.machine->post([key = *key](Machine& m) { machine::host_key_down(m, key); });
    } else {
        impl.machine->post([key = *key](Machine& m) { machine::host_key_up(m, key); });
    }
    // The page's own reload and developer keys keep working.
    return code == "F5" || code == "F12" ? EM_FALSE : EM_TRUE;
}

EM_BOOL on_mouse(int type, const EmscriptenMouseEvent* event, void* data) {
    auto& impl = *static_cast<BrowserPage::Impl*>(data);
    if (impl.machine == nullptr) return EM_FALSE;
    const ScreenPixel pixel = impl.pointer_pixel(event->targetX, event->targetY);
    impl.machine->post([pixel](Machine& m) { machine::mouse_host_move(m, pixel.x, pixel.y); });
    if (type == EMSCRIPTEN_EVENT_MOUSEDOWN || type == EMSCRIPTEN_EVENT_MOUSEUP) {
        const int button = dom_button_number(event->button);
        const bool down = type == EMSCRIPTEN_EVENT_MOUSEDOWN;
        if (button >= 0) impl.machine->post([button, down](Machine& m) { machine::mouse_host_button(m, button, down); });
    }
    return EM_TRUE;
}

}  // namespace

BrowserPage::BrowserPage(const Settings& settings) : impl_(std::make_unique<Impl>(settings)) {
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
    machine.on_retrace = [&impl](Machine& m) { impl.present(m.display); };
    machine.on_sync = [&impl](Machine& m) {
        impl.pace_to_real_time(m);
        impl.audio.feed(m);
    };
    machine.on_host_wait = [&impl](Machine&, int milliseconds) { impl.yield(static_cast<unsigned>(milliseconds)); };
    machine.on_file_saved = [](Machine&) { EM_ASM({ Module.karomixSaveFiles(); }); };
    const int result = game();
    machine.on_retrace = nullptr;
    machine.on_sync = nullptr;
    machine.on_host_wait = nullptr;
    machine.on_file_saved = nullptr;
    impl.machine = nullptr;
    return result;
}

}  // namespace karomix::host
