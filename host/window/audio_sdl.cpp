#include "host/window/audio_sdl.h"

#include <SDL.h>

#include <cstdio>

#include "host/window/alsa_quiet.h"

namespace karomix::host {

namespace {

void pull_samples(void* stream, Uint8* bytes, int length) {
    const std::int64_t real_now = steady_nanoseconds();
    static_cast<AudioStream*>(stream)->pull(
        std::span(reinterpret_cast<std::int16_t*>(bytes), static_cast<std::size_t>(length) / sizeof(std::int16_t)),
        real_now);
}

}  // namespace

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
    want.userdata = stream_.get();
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
    if (device_ != 0) stream_->feed(machine, timeline);
}

std::optional<PaceAnchor> SdlAudioSink::pace_anchor() const {
    if (device_ == 0) return std::nullopt;
    return stream_->pace_anchor();
}

AudioStream::Stats SdlAudioSink::stats() const { return device_ != 0 ? stream_->stats() : final_stats_; }

void SdlAudioSink::close() {
    if (device_ == 0) return;
    SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    device_ = 0;
    final_stats_ = stream_->stats();
    stream_.reset();
}

}  // namespace karomix::host
