#include "host/audio_sdl.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "machine/machine.h"

namespace karomix::host {

RateDecision RateControl::update(std::int64_t queued) {
    RateDecision decision;
    const auto fill = static_cast<double>(queued);
    if (fill < settings_.underrun || fill > settings_.overflow) {
        decision.clear = fill > settings_.overflow;
        const double kept = decision.clear ? 0.0 : fill;
        decision.silence = static_cast<std::int64_t>(settings_.target - kept);
        smoothed_ = settings_.target;
        return decision;
    }
    smoothed_ = smoothed_ < 0.0 ? fill : smoothed_ + settings_.smoothing * (fill - smoothed_);
    const double error = (smoothed_ - settings_.target) / settings_.target;
    integral_ = std::clamp(integral_ + settings_.integral_gain * error, -settings_.max_adjust, settings_.max_adjust);
    decision.ratio = 1.0 - std::clamp(settings_.gain * error + integral_, -settings_.max_adjust, settings_.max_adjust);
    return decision;
}

void Resampler::process(std::span<const std::int16_t> in, double ratio, std::vector<std::int16_t>& out) {
    if (in.empty()) return;
    const double step = 1.0 / ratio;
    const auto size = static_cast<double>(in.size());
    double position = position_;
    while (position < size) {
        const auto index = static_cast<std::size_t>(position);
        const double fraction = position - static_cast<double>(index);
        const double before = index == 0 ? previous_ : in[index - 1];
        const double value = before + (in[index] - before) * fraction;
        out.push_back(static_cast<std::int16_t>(std::lrint(value)));
        position += step;
    }
    position_ = position - size;
    previous_ = in.back();
}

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
    {
        std::lock_guard lock(machine.speaker.mutex);
        auto& changes = machine.speaker.changes;
        if (!renderer_) renderer_.emplace(options_, machine.now());
        renderer_->render(changes, machine.now(), rendered_);
        if (timeline == Timeline::trim) renderer_->drop_rendered(changes);
    }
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
