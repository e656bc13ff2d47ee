#include "host/window/audio_sdl.h"

#include <SDL.h>

#include <cstdio>
#include <thread>

#include "host/window/alsa_quiet.h"
#include "host/window/thread_priority.h"

namespace karomix::host {

void SdlAudioSink::pull_samples(void* sink_pointer, Uint8* bytes, int length) {
    const std::int64_t real_now = steady_nanoseconds();
    auto* sink = static_cast<SdlAudioSink*>(sink_pointer);
    // Raised at the first pull on each thread the device calls from.
    if (std::this_thread::get_id() != sink->raised_thread_) {
        sink->raised_thread_ = std::this_thread::get_id();
        sink->device_realtime_.store(raise_sound_thread(SoundThread::device) ? 1 : 0, std::memory_order_relaxed);
    }
    sink->stream_->pull(
        std::span(reinterpret_cast<std::int16_t*>(bytes), static_cast<std::size_t>(length) / sizeof(std::int16_t)),
        real_now);
}

bool SdlAudioSink::open(const RenderOptions& options) {
    close();
    silence_alsa_messages();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "karomix: no sound, running silently: %s\n", SDL_GetError());
        return false;
    }
    stream_ = std::make_unique<AudioStream>(options);
    SDL_AudioSpec want{};
    want.freq = audio_sample_rate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 256;  // the device's own buffer: 5.3 ms
    want.callback = pull_samples;
    want.userdata = this;
    SDL_AudioSpec have{};
    // SDL converts if the device wants another rate or format.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
        std::fprintf(stderr, "karomix: no sound, running silently: %s\n", SDL_GetError());
        stream_.reset();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

void SdlAudioSink::feed(machine::Machine& machine, Timeline timeline) {
    if (device_ == 0) return;
    stream_->feed(machine, timeline);
    if (!drop_told_ && stream_->stats().dropped_samples > 0) {
        drop_told_ = true;
        const char* driver = SDL_GetCurrentAudioDriver();
        std::fprintf(stderr,
                     "karomix: the sound device (SDL's %s driver) takes its samples slower than real time; the game "
                     "keeps its own time and skips sound to keep up\n",
                     driver != nullptr ? driver : "audio");
    }
}

std::optional<PaceAnchor> SdlAudioSink::pace_anchor() const {
    if (device_ == 0) return std::nullopt;
    return stream_->pace_anchor();
}

AudioStream::Stats SdlAudioSink::stats() const {
    AudioStream::Stats stats = device_ != 0 ? stream_->stats() : final_stats_;
    stats.device_realtime = device_realtime_.load(std::memory_order_relaxed);
    return stats;
}

void SdlAudioSink::close() {
    if (device_ == 0) return;
    SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    device_ = 0;
    final_stats_ = stream_->stats();
    stream_.reset();
}

}  // namespace karomix::host
