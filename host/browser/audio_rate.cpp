#include "host/browser/audio_rate.h"

#include <algorithm>
#include <cmath>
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

void render_speaker_until_now(machine::Machine& machine, std::optional<AudioRenderer>& renderer,
                              const RenderOptions& options, bool trim_rendered, std::vector<std::int16_t>& out) {
    std::lock_guard lock(machine.speaker.mutex);
    auto& changes = machine.speaker.changes;
    if (!renderer) renderer.emplace(options, machine.now());
    renderer->render(changes, machine.now(), out);
    if (trim_rendered) renderer->drop_rendered(changes);
}

}  // namespace karomix::host
