// The window's sound: an SDL audio device at 48,000 Hz whose callback renders
// the speaker's timeline (through an AudioStream) as the device asks for it.
//
// Use from the window front end:
//   SdlAudioSink audio;
//   audio.open(options);                 // false: no device, one line on stderr, runs silently
//   window.after_sync = [&](Machine& m) { audio.feed(m); };
//   window.audio_clock = [&] { return audio.pace_anchor(); };
//   ...
//   audio.close();                       // or let the destructor do it
// A tone leaves the device about 20 to 30 ms after the machine reaches it:
// the stream's margin (10 ms) and the pacing's slack (up to 6 ms), then the
// pull that takes it and the device's own 256-sample buffer (5.3 ms each).
//
// A device that only plays silence still wakes every buffer: after
// `close_after_samples` of silence with nothing to come, while the game stands
// still, the device is closed, and it is opened again, on a thread of its own,
// when the machine hands over the next change or the player presses a key.
// A tone that comes before the device has started is late by the rest of
// its start, which takes, as measured on Debian 12: 20-25 ms with
// SDL's disk driver, 25-60 ms through PulseAudio or pipewire-pulse, 60-90 ms
// with SDL's pipewire driver (SDL_OpenAudioDevice itself takes 8-14 ms with a
// server: hence the thread). A device slower than
// `AudioStream::resume_reach` loses the tone's start beyond that.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "host/window/audio_stream.h"

namespace karomix::host {

// SDL's audio driver by name, for the window's messages about the device.
const char* sdl_audio_driver_name();

class SdlAudioSink {
public:
    using Timeline = AudioStream::Timeline;
    static constexpr std::int64_t close_after_samples = audio_sample_rate * 2;  // 2 s
    // What a PulseAudio server is asked to keep of the stream, unless
    // PULSE_LATENCY_MSEC is set already; pipewire-pulse (a PipeWire server's
    // socket beside it) is asked less.
    static constexpr const char* pulse_latency_milliseconds = "15";
    static constexpr const char* pipewire_pulse_latency_milliseconds = "10";
    // Which of the two, by whether a PipeWire server listens where its
    // clients look: `environment` is getenv or a stand-in.
    static const char* pulse_latency_for(const char* (*environment)(const char*));

    SdlAudioSink() = default;
    SdlAudioSink(const SdlAudioSink&) = delete;
    SdlAudioSink& operator=(const SdlAudioSink&) = delete;
    ~SdlAudioSink() { close(); }

    // Opens the default device; on failure prints one line on stderr and
    // returns false, and `feed` then does nothing.
    bool open(const RenderOptions& options = {});
    // From the machine's thread: hands the timeline up to machine.now() to
    // the device. Sound starts at the first call's emulated time. The device
    // is closed for silence only while the game `still` stands still: the
    // first tone after is late by the device's start (see above), and the
    // silence after that tone is shortened by as much to catch up, which
    // music in play would show.
    void feed(machine::Machine& machine, Timeline timeline = Timeline::keep, bool still = true);
    // Any thread: a tone may come soon (the player pressed a key). A device
    // closed for silence is opened again now rather than at the tone, so
    // that it may be playing by the time the tone is due; with no tone it
    // closes again after `close_after_samples` of silence.
    void expect_sound();
    // Runs on the device's thread when the device's clock starts
    // (`pace_anchor` gives its first anchor, at the start and after each
    // reopening). Set before `open`.
    std::function<void()> on_clock_started;
    // The device's clock for the machine's pacing; none without a device,
    // and none while it is closed for silence (until its first pull after).
    std::optional<PaceAnchor> pace_anchor() const;
    // The stream's figures; zeros without a device.
    AudioStream::Stats stats() const;
    struct DeviceStats {
        std::int64_t opens = 0;          // the first one included
        double open_ms_mean = 0;         // SDL_OpenAudioDevice's own time
        double open_ms_max = 0;
    };
    DeviceStats device_stats() const;
    void close();
    // There is sound (the device may be closed for silence meanwhile).
    bool is_open() const { return stream_ != nullptr; }
    // The device is open now. Any thread.
    bool device_open() const { return playing_.load(std::memory_order_acquire); }

private:
    static void pull_samples(void* sink, std::uint8_t* bytes, int length);
    bool open_device();
    void keep_device();

    std::unique_ptr<AudioStream> stream_;
    AudioStream::Stats final_stats_;
    void tell_if_behind();
    bool behind_told_ = false;  // a device that fell behind real time was named on stderr
    std::thread::id raised_thread_;  // the device's thread, once raised (the device's thread only)
    std::atomic<int> device_realtime_{-1};

    // The device is opened and closed on the keeper thread; the machine's
    // thread only says what it wants.
    std::uint32_t device_ = 0;  // keeper thread (and open/close with it stopped)
    std::atomic<bool> playing_{false};
    std::thread keeper_;
    mutable std::mutex keeper_mutex_;
    std::condition_variable keeper_signal_;
    bool want_open_ = false;
    bool stop_ = false;
    bool failed_ = false;  // could not be opened again: silent from there on
    DeviceStats device_stats_;
    double open_ms_sum_ = 0;
};

}  // namespace karomix::host
