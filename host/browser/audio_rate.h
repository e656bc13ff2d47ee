// Keeping a sound queue that the machine pushes to at its target: a rate
// control, the small resampler it steers, and the speaker's timeline rendered
// as the emulated clock moves. The page's Web Audio worklet is fed this way (it
// runs on a thread the page cannot share memory with, so it cannot pull).
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "host/media/audio_renderer.h"

namespace karomix::machine {
class Machine;
}

namespace karomix::host {

struct RateControlSettings {
    double target = 576;        // samples queued that the control aims at (12 ms)
    double underrun = 96;       // fewer queued (2 ms): refill with silence up to the target
    double overflow = 576 + 4800;  // more queued (target + 100 ms): drop the queue, refill
    double smoothing = 0.05;    // weight of each new measurement of the queue
    double gain = 0.02;         // ratio change per relative error of the smoothed fill
    double integral_gain = 0.00002;  // per update: takes out a steady clock difference
    double max_adjust = 0.005;  // at most 0.5 % faster or slower (under 9 cents)
};

struct RateDecision {
    double ratio = 1.0;         // samples queued per sample rendered
    std::int64_t silence = 0;   // samples of silence to queue first
    bool clear = false;         // drop what is queued before
};

// Keeps the device queue at its target, so that the emulated clock (held to
// the host's clock) and the device's own clock never drift apart over a long
// session: no underruns, no latency piling up.
class RateControl {
public:
    explicit RateControl(const RateControlSettings& settings = {}) : settings_(settings) {}
    // `queued`: samples waiting in the device queue as a block is about to be added.
    RateDecision update(std::int64_t queued);

private:
    RateControlSettings settings_;
    double smoothed_ = -1.0;
    double integral_ = 0.0;
};

// Linear-interpolating resampler for the small ratio adjustments of RateControl.
class Resampler {
public:
    // Appends about in.size() x ratio samples; the phase carries over between calls.
    void process(std::span<const std::int16_t> in, double ratio, std::vector<std::int16_t>& out);

private:
    double position_ = 0.0;        // of the next output, in input samples after `previous_`
    std::int16_t previous_ = 0;
};

// Renders the machine's speaker timeline up to machine.now() onto `out`,
// starting the renderer at the first call's emulated time. With
// `trim_rendered` the rendered changes are dropped from the machine's timeline
// now and then, so a long session does not keep them all; only when nothing
// else (a capture) needs the whole timeline.
void render_speaker_until_now(machine::Machine& machine, std::optional<AudioRenderer>& renderer,
                              const RenderOptions& options, bool trim_rendered, std::vector<std::int16_t>& out);

}  // namespace karomix::host
