#include "host/window/audio_sdl.h"

#include <SDL.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "host/window/alsa_quiet.h"
#include "host/window/thread_priority.h"

namespace karomix::host {

const char* sdl_audio_driver_name() {
    const char* driver = SDL_GetCurrentAudioDriver();
    return driver != nullptr ? driver : "audio";
}

void SdlAudioSink::pull_samples(void* sink_pointer, Uint8* bytes, int length) {
    const std::int64_t real_now = steady_nanoseconds();
    auto* sink = static_cast<SdlAudioSink*>(sink_pointer);
    // Raised at the first pull on each thread the device calls from (a
    // device opened again has a thread of its own).
    if (std::this_thread::get_id() != sink->raised_thread_) {
        sink->raised_thread_ = std::this_thread::get_id();
        sink->device_realtime_.store(raise_sound_thread(SoundThread::device) ? 1 : 0, std::memory_order_relaxed);
    }
    const bool had_clock = sink->stream_->pace_anchor().has_value();
    sink->stream_->pull(
        std::span(reinterpret_cast<std::int16_t*>(bytes), static_cast<std::size_t>(length) / sizeof(std::int16_t)),
        real_now);
    if (!had_clock && sink->on_clock_started && sink->stream_->pace_anchor()) sink->on_clock_started();
}

const char* SdlAudioSink::pulse_latency_for(const char* (*environment)(const char*)) {
    // Where a PipeWire client finds its server.
    const char* folder = environment("PIPEWIRE_RUNTIME_DIR");
    if (folder == nullptr || *folder == '\0') folder = environment("XDG_RUNTIME_DIR");
    if (folder == nullptr || *folder == '\0') return pulse_latency_milliseconds;
    const char* remote = environment("PIPEWIRE_REMOTE");
    const std::string name = remote != nullptr && *remote != '\0' ? remote : "pipewire-0";
    const std::string socket = name.front() == '/' ? name : std::string(folder) + "/" + name;
    struct stat found {};
    const bool pipewire = stat(socket.c_str(), &found) == 0 && S_ISSOCK(found.st_mode);
    return pipewire ? pipewire_pulse_latency_milliseconds : pulse_latency_milliseconds;
}

bool SdlAudioSink::open(const RenderOptions& options) {
    close();
    silence_alsa_messages();
    // SDL's pulseaudio driver asks the server to keep one buffer of the
    // stream (5.3 ms): a PulseAudio server, whose main thread (an ordinary
    // one at nice -11, as on a desktop) passes the stream on to its sink,
    // then runs dry now and then on a busy host. Asked for 10 ms (7.5 ms
    // held) it still ran dry about ten times a minute, each time up to 4 ms of
    // silence inserted into the tones; asked for 15 ms (11.2 ms held) it
    // kept up, and woke less often. pipewire-pulse kept up at 10 ms, and at
    // 15 ms placed a reopened stream up to 5.7 ms off its time. Read by the
    // PulseAudio client library as the stream connects, in this process
    // only; a player's own value is kept.
    setenv("PULSE_LATENCY_MSEC", pulse_latency_for([](const char* name) -> const char* { return std::getenv(name); }), 0);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "karomix: no sound, running silently: %s\n", SDL_GetError());
        return false;
    }
    stream_ = std::make_unique<AudioStream>(options);
    if (!open_device()) {
        std::fprintf(stderr, "karomix: no sound, running silently: %s\n", SDL_GetError());
        stream_.reset();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    want_open_ = true;
    stop_ = false;
    failed_ = false;
    behind_told_ = false;
    keeper_ = std::thread([this] { keep_device(); });
    return true;
}

bool SdlAudioSink::open_device() {
    SDL_AudioSpec want{};
    want.freq = audio_sample_rate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 256;  // the device's own buffer: 5.3 ms
    want.callback = pull_samples;
    want.userdata = this;
    // No callback runs now; a new device thread may reuse the last one's id.
    raised_thread_ = std::thread::id();
    SDL_AudioSpec have{};
    const std::int64_t started = steady_nanoseconds();
    // SDL converts if the device wants another rate or format.
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) return false;
    const double took_ms = static_cast<double>(steady_nanoseconds() - started) / 1e6;
    {
        std::lock_guard lock(keeper_mutex_);
        ++device_stats_.opens;
        open_ms_sum_ += took_ms;
        device_stats_.open_ms_mean = open_ms_sum_ / static_cast<double>(device_stats_.opens);
        device_stats_.open_ms_max = std::max(device_stats_.open_ms_max, took_ms);
    }
    device_ = device;
    playing_.store(true, std::memory_order_release);
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

void SdlAudioSink::keep_device() {
    pthread_setname_np(pthread_self(), "karomix-audio");
    std::unique_lock lock(keeper_mutex_);
    for (;;) {
        keeper_signal_.wait(lock, [this] { return stop_ || (!failed_ && want_open_ != (device_ != 0)); });
        if (stop_) return;
        const bool want = want_open_;
        lock.unlock();
        if (want) {
            stream_->resume();
            if (!open_device()) {
                std::fprintf(stderr, "karomix: the sound device could not be opened again, running silently: %s\n",
                             SDL_GetError());
                lock.lock();
                failed_ = true;
                continue;
            }
        } else {
            // Still silent with the device held still, or a tone came meanwhile.
            SDL_LockAudioDevice(device_);
            const bool silent = stream_->suspend(close_after_samples);
            SDL_UnlockAudioDevice(device_);
            if (silent) {
                playing_.store(false, std::memory_order_release);
                SDL_CloseAudioDevice(device_);
                device_ = 0;
            } else {
                lock.lock();
                want_open_ = true;
                continue;
            }
        }
        lock.lock();
    }
}

void SdlAudioSink::feed(machine::Machine& machine, Timeline timeline, bool still) {
    if (!stream_) return;
    const bool handed = stream_->feed(machine, timeline);
    bool wake = false;
    {
        std::lock_guard lock(keeper_mutex_);
        if (handed && !want_open_) {
            want_open_ = true;
            wake = true;
        } else if (!handed && still && want_open_ && playing_.load(std::memory_order_relaxed) &&
                   stream_->silent_samples() >= close_after_samples) {
            want_open_ = false;
            wake = true;
        }
    }
    if (wake) keeper_signal_.notify_one();
    if (!behind_told_) tell_if_behind();
}

void SdlAudioSink::tell_if_behind() {
    // Once a session, whichever comes first: the device has stopped pulling,
    // or it pulls but has lost time it never makes up.
    const std::optional<PaceAnchor> anchor = pace_anchor();
    if (anchor && steady_nanoseconds() - anchor->real_nanoseconds > device_stall_nanoseconds) {
        behind_told_ = true;
        std::fprintf(stderr,
                     "karomix: the sound device (SDL's %s driver) stopped taking samples; the game keeps its own time, "
                     "and its sound skips where the device stalls\n",
                     sdl_audio_driver_name());
    } else if (stream_->stats().device_lost_samples > 0) {
        behind_told_ = true;
        std::fprintf(stderr,
                     "karomix: the sound device (SDL's %s driver) fell behind real time (its server skipped a turn, or "
                     "took samples slowly); the game keeps its own time and shortens the next silences by as much\n",
                     sdl_audio_driver_name());
    }
}

void SdlAudioSink::expect_sound() {
    if (!stream_) return;
    {
        std::lock_guard lock(keeper_mutex_);
        if (want_open_) return;
        want_open_ = true;
    }
    keeper_signal_.notify_one();
}

std::optional<PaceAnchor> SdlAudioSink::pace_anchor() const {
    if (!playing_.load(std::memory_order_acquire)) return std::nullopt;
    return stream_->pace_anchor();
}

AudioStream::Stats SdlAudioSink::stats() const {
    AudioStream::Stats stats = stream_ ? stream_->stats() : final_stats_;
    stats.device_realtime = device_realtime_.load(std::memory_order_relaxed);
    return stats;
}

SdlAudioSink::DeviceStats SdlAudioSink::device_stats() const {
    std::lock_guard lock(keeper_mutex_);
    return device_stats_;
}

void SdlAudioSink::close() {
    if (!stream_) return;
    {
        std::lock_guard lock(keeper_mutex_);
        stop_ = true;
    }
    keeper_signal_.notify_one();
    keeper_.join();
    playing_.store(false, std::memory_order_release);
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    device_ = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    final_stats_ = stream_->stats();
    stream_.reset();
}

}  // namespace karomix::host
