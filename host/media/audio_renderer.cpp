#include "host/media/audio_renderer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "machine/timer.h"

namespace karomix::host {

namespace {

using machine::Counts;

constexpr int half_taps = AudioRenderer::step_taps / 2;
constexpr std::int64_t line_mask = 2 * AudioRenderer::step_taps - 1;
// The step filter passes up to about 19 kHz and stops before 24 kHz, so the
// harmonics of the square wave do not fold back as audible whistles.
constexpr double step_cutoff = 0.40;  // of the sample rate
// A wave above about 20 kHz (divisor below 60) is inaudible: it renders as
// its mean, the rest position. Frequency 0's divisor 18 is one.
constexpr std::uint16_t lowest_audible_divisor = 60;
constexpr double dc_cutoff_hz = 15.0;
// One-pole high-pass that removes the wave's slow drift of its mean.
const double dc_pole = std::exp(-2.0 * std::numbers::pi * dc_cutoff_hz / audio_sample_rate);
constexpr double speaker_high_pass_hz = 120.0;
constexpr double speaker_low_pass_hz = 4300.0;
// Peak of the wave at volume 100, leaving room for the step filter's overshoot.
constexpr double full_volume_level = 0.8;

using StepTable = std::array<std::array<double, AudioRenderer::step_taps>, AudioRenderer::step_phases>;

// For a step lying a fraction p / phases after a sample, the band-limited
// impulse (Blackman-windowed sinc) at the 32 samples around it, each phase
// summing to exactly 1 so that the running sum settles on the new level.
StepTable make_step_table() {
    StepTable table{};
    for (int phase = 0; phase < AudioRenderer::step_phases; ++phase) {
        const double fraction = static_cast<double>(phase) / AudioRenderer::step_phases;
        double sum = 0.0;
        for (int k = 0; k < AudioRenderer::step_taps; ++k) {
            const double x = static_cast<double>(k - (half_taps - 1)) - fraction;
            const double u = 2.0 * step_cutoff * x;
            const double sinc = u == 0.0 ? 1.0 : std::sin(std::numbers::pi * u) / (std::numbers::pi * u);
            const double w = x / half_taps;  // -1..1 across the window
            const double window = 0.42 + 0.5 * std::cos(std::numbers::pi * w) + 0.08 * std::cos(2.0 * std::numbers::pi * w);
            table[phase][k] = sinc * window;
            sum += table[phase][k];
        }
        for (double& value : table[phase]) value /= sum;
    }
    return table;
}

const StepTable& step_table() {
    static const StepTable table = make_step_table();
    return table;
}

enum class Pass { low, high };

void design_biquad(double frequency, Pass pass, double* b0, double* b1, double* b2, double* a1, double* a2) {
    const double w0 = 2.0 * std::numbers::pi * frequency / audio_sample_rate;
    const double alpha = std::sin(w0) / (2.0 * std::numbers::sqrt2 / 2.0);  // Q = 1/sqrt(2): Butterworth
    const double cosine = std::cos(w0);
    const double a0 = 1.0 + alpha;
    if (pass == Pass::low) {
        *b0 = (1.0 - cosine) / 2.0 / a0;
        *b1 = (1.0 - cosine) / a0;
    } else {
        *b0 = (1.0 + cosine) / 2.0 / a0;
        *b1 = -(1.0 + cosine) / a0;
    }
    *b2 = *b0;
    *a1 = -2.0 * cosine / a0;
    *a2 = (1.0 - alpha) / a0;
}

}  // namespace

double AudioRenderer::Biquad::run(double x) {
    const double y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
}

AudioRenderer::AudioRenderer(const RenderOptions& options, Counts origin)
    : origin_(origin),
      gain_(std::clamp(options.volume, 0, 100) / 100.0 * full_volume_level * 32767.0),
      speaker_filter_(options.speaker_filter) {
    design_biquad(speaker_high_pass_hz, Pass::high, &speaker_high_pass_.b0, &speaker_high_pass_.b1,
                  &speaker_high_pass_.b2, &speaker_high_pass_.a1, &speaker_high_pass_.a2);
    design_biquad(speaker_low_pass_hz, Pass::low, &speaker_low_pass_.b0, &speaker_low_pass_.b1,
                  &speaker_low_pass_.b2, &speaker_low_pass_.a1, &speaker_low_pass_.a2);
    step_table();
}

std::int64_t AudioRenderer::sample_at_or_before(Counts time) const {
    return (time - origin_) * audio_sample_rate / machine::timer_hz;
}

// Square-wave mode: high for ceil(D/2) counts, low for floor(D/2).
Counts AudioRenderer::half_period() const {
    const Counts period = machine::timer_period(divisor_);
    return high_ ? (period + 1) / 2 : period / 2;
}

double AudioRenderer::wave_level() const {
    if (!sounding_) return 0.0;
    if (divisor_ != 0 && divisor_ < lowest_audible_divisor) return 0.0;
    return high_ ? 1.0 : -1.0;
}

void AudioRenderer::render(std::span<const machine::SpeakerChange> changes, Counts up_to,
                           std::vector<std::int16_t>& out) {
    advance(changes, up_to, out);
    // A step at or after `up_to` touches samples from here on.
    emit_until(sample_at_or_before(up_to) - (half_taps - 1), out);
}

void AudioRenderer::finish(std::span<const machine::SpeakerChange> changes, Counts end,
                           std::vector<std::int16_t>& out) {
    advance(changes, end, out);
    emit_until(sample_at_or_before(end), out);
}

// Runs the changes and the wave's own edges before `up_to` in time order; an
// edge and a change at the same count: the edge first.
void AudioRenderer::advance(std::span<const machine::SpeakerChange> changes, Counts up_to,
                            std::vector<std::int16_t>& out) {
    constexpr Counts never = std::numeric_limits<Counts>::max();
    for (;;) {
        const Counts change_time =
            next_change_ < changes.size() ? std::max(changes[next_change_].time, origin_) : never;
        const Counts edge_time = sounding_ ? next_toggle_ : never;
        if (edge_time <= change_time) {
            if (edge_time >= up_to) break;
            high_ = !high_;
            if (divisor_pending_) {
                divisor_ = pending_divisor_;
                divisor_pending_ = false;
            }
            next_toggle_ = edge_time + half_period();
            add_step(edge_time, wave_level(), out);
        } else {
            if (change_time >= up_to) break;
            apply(changes[next_change_++], change_time, out);
        }
    }
}

void AudioRenderer::apply(const machine::SpeakerChange& change, Counts at, std::vector<std::int16_t>& out) {
    if (change.on && !sounding_) {
        sounding_ = true;
        high_ = true;
        divisor_ = change.divisor;
        divisor_pending_ = false;
        next_toggle_ = at + half_period();
        add_step(at, wave_level(), out);
    } else if (change.on) {
        pending_divisor_ = change.divisor;
        divisor_pending_ = true;
    } else if (sounding_) {
        sounding_ = false;
        divisor_pending_ = false;
        add_step(at, wave_level(), out);
    }
}

void AudioRenderer::add_step(Counts at, double level, std::vector<std::int16_t>& out) {
    const double delta = level - level_;
    if (delta == 0.0) return;
    level_ = level;
    const std::int64_t scaled = (at - origin_) * audio_sample_rate;
    const std::int64_t sample = scaled / machine::timer_hz;
    const int phase = static_cast<int>(scaled % machine::timer_hz * step_phases / machine::timer_hz);
    const std::int64_t first = sample - (half_taps - 1);
    emit_until(first, out);
    settled_ = false;
    impulses_until_ = std::max(impulses_until_, first + step_taps);
    const auto& impulse = step_table()[phase];
    for (int k = 0; k < step_taps; ++k) {
        const std::int64_t index = first + k;
        if (index < next_sample_) {
            wave_ += delta * impulse[k];  // already out (a step at the origin): it counts from here on
        } else {
            impulse_line_[index & line_mask] += delta * impulse[k];
        }
    }
}

// The sample value of a filtered level: rounded to nearest, ties to even, as
// lrint does in the default rounding mode.
std::int16_t AudioRenderer::to_sample(double x) const {
    const double scaled = std::clamp(x * gain_, -32768.0, 32767.0);
#if defined(__SSE2__)
    return static_cast<std::int16_t>(_mm_cvtsd_si32(_mm_set_sd(scaled)));
#else
    return static_cast<std::int16_t>(std::lrint(scaled));
#endif
}

// One sample of the filters, the wave being `wave_` at it.
std::int16_t AudioRenderer::filter_sample() {
    dc_output_ = dc_pole * dc_output_ + wave_ - dc_input_;
    dc_input_ = wave_;
    double x = dc_output_;
    if (speaker_filter_) x = speaker_low_pass_.run(speaker_high_pass_.run(x));
    return to_sample(x);
}

// The high-pass tail of a held level, kept in registers: the same arithmetic
// as `filter_sample`, so the samples are the same to the bit.
std::int16_t* AudioRenderer::emit_dc_tail(std::int16_t* to, std::int64_t sample) {
    if (next_sample_ >= sample || settled_) return to;
    const double wave = wave_;
    double output = dc_output_;
    double input = dc_input_;
    std::int64_t next = next_sample_;
    bool settled = false;
    while (next < sample) {
        const double filtered = dc_pole * output + wave - input;
        settled = filtered == output && input == wave;
        output = filtered;
        input = wave;
        *to++ = to_sample(output);
        ++next;
        if (settled) break;
    }
    dc_output_ = output;
    dc_input_ = input;
    next_sample_ = next;
    if (settled) {
        settled_ = true;
        settled_sample_ = to[-1];
    }
    return to;
}

void AudioRenderer::emit_until(std::int64_t sample, std::vector<std::int16_t>& out) {
    if (next_sample_ >= sample) return;
    const std::size_t base = out.size();
    out.resize(base + static_cast<std::size_t>(sample - next_sample_));
    std::int16_t* to = out.data() + base;
    // Samples that the placed steps' impulses still reach.
    for (; next_sample_ < sample && next_sample_ < impulses_until_; ++next_sample_) {
        double& slot = impulse_line_[next_sample_ & line_mask];
        wave_ += slot;
        slot = 0.0;
        *to++ = filter_sample();
    }
    // Then the wave holds its level and only the high-pass's tail moves, until
    // a sample leaves it as it found it: from there on every sample is the same.
    // The speaker filter's tail ends in a rounding cycle instead of a fixed
    // point, so with it every sample is worked out.
    if (speaker_filter_) {
        for (; next_sample_ < sample; ++next_sample_) *to++ = filter_sample();
    } else {
        to = emit_dc_tail(to, sample);
    }
    samples_in_bulk_ += out.data() + out.size() - to;
    std::fill(to, out.data() + out.size(), settled_sample_);
    next_sample_ = sample;
}

std::size_t AudioRenderer::drop_rendered(std::vector<machine::SpeakerChange>& changes) {
    constexpr std::size_t batch = 4096;
    const std::size_t done = next_change_;
    if (done < batch) return 0;
    changes.erase(changes.begin(), changes.begin() + static_cast<std::ptrdiff_t>(done));
    forget_changes(done);
    return done;
}

std::vector<std::int16_t> render_timeline(std::span<const machine::SpeakerChange> changes, Counts end,
                                          const RenderOptions& options) {
    std::vector<std::int16_t> samples;
    AudioRenderer renderer(options);
    renderer.finish(changes, end, samples);
    return samples;
}

}  // namespace karomix::host
