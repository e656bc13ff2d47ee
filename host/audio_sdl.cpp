#include "host/audio_sdl.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "machine/machine.h"

namespace karomix::host {

bool SdlAudioSink::open(const RenderOptions& options, const RateControlSettings& rate) {
    close();
    options_ = options;
    rate_ = RateControl(rate);
    resampler_ = {};
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "karomix: no sound, running silently: %s\n", SDL_GetError());
        return false;
    }
    SDL_AudioSpec want{};
    want.freq = audio_sample_rate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 256;  // the device's own buffer: 5.3 ms
    SDL_AudioSpec have{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
        std::fprintf(stderr, "karomix: no sound, running silently: %s\n", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

void SdlAudioSink::feed(machine::Machine& machine, Timeline timeline) {
    if (device_ == 0) return;
    render_speaker_until_now(machine, renderer_, options_, timeline == Timeline::trim, rendered_);
    if (rendered_.size() < block_samples) return;
    const RateDecision decision = rate_.update(SDL_GetQueuedAudioSize(device_) / sizeof(std::int16_t));
    if (decision.clear) SDL_ClearQueuedAudio(device_);
    queued_.assign(static_cast<std::size_t>(std::max<std::int64_t>(decision.silence, 0)), 0);
    resampler_.process(rendered_, decision.ratio, queued_);
    SDL_QueueAudio(device_, queued_.data(), static_cast<Uint32>(queued_.size() * sizeof(std::int16_t)));
    rendered_.clear();
}

void SdlAudioSink::close() {
    if (device_ == 0) return;
    SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    device_ = 0;
    renderer_.reset();
    rendered_.clear();
}

}  // namespace karomix::host
