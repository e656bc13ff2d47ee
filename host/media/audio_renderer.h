// Turns the speaker's timeline into 48,000 Hz mono samples: a band-limited
// square wave with the PC timer's phase rules, for the WAV capture and the
// window's audio stream alike.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "machine/speaker.h"

namespace karomix::host {

constexpr int audio_sample_rate = 48'000;

// The host reads KAROMIX_VOLUME and KAROMIX_SPEAKER_FILTER and passes them here.
struct RenderOptions {
    int volume = 50;              // 0..100
    bool speaker_filter = false;  // a small speaker: high-pass near 120 Hz, low-pass near 4.3 kHz
};

// Incremental: each call to `render` appends the samples that the timeline up
// to a given emulated time fully decides. Steps are placed at their exact
// emulated times, so the output lags the timeline by half the step filter
// (16 samples, a third of a millisecond) until `finish`.
//
// The wave follows channel 2 in square-wave mode: it starts high when the
// speaker switches on, is high for ceil(D/2) and low for floor(D/2) counts,
// and a new divisor written while it sounds takes effect at the end of the
// current half-period, so back-to-back tones join without a break.
class AudioRenderer {
public:
    // Sample 0 lies at emulated time `origin`; changes before it count as made at it.
    explicit AudioRenderer(const RenderOptions& options = {}, machine::Counts origin = 0);

    // `changes` is the whole timeline (the renderer remembers how far it has
    // read); every change before `up_to` must be in it, and later calls must
    // not go back in time.
    void render(std::span<const machine::SpeakerChange> changes, machine::Counts up_to,
                std::vector<std::int16_t>& out);
    // Appends the rest up to `end`, as if nothing followed it: the end of a capture.
    void finish(std::span<const machine::SpeakerChange> changes, machine::Counts end,
                std::vector<std::int16_t>& out);

    std::int64_t samples_emitted() const { return next_sample_; }
    // Of those, how many were a settled level (silence) written in bulk.
    std::int64_t samples_in_bulk() const { return samples_in_bulk_; }
    // How many changes of the timeline have been rendered; the first `count`
    // of them may then be dropped from the timeline, and `forget_changes`
    // keeps the renderer's place in what remains.
    std::size_t changes_rendered() const { return next_change_; }
    void forget_changes(std::size_t count) { next_change_ -= count; }
    // Drops the rendered changes from the front of `changes` once there are
    // a batch of them (so that erasing stays cheap), and keeps the renderer's
    // place; gives how many went. Only for the timeline's one reader.
    std::size_t drop_rendered(std::vector<machine::SpeakerChange>& changes);

    static constexpr int step_taps = 32;
    static constexpr int step_phases = 64;

private:
    struct Biquad {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        double z1 = 0, z2 = 0;
        double run(double x);
    };

    void advance(std::span<const machine::SpeakerChange> changes, machine::Counts up_to,
                 std::vector<std::int16_t>& out);
    void apply(const machine::SpeakerChange& change, machine::Counts at, std::vector<std::int16_t>& out);
    void add_step(machine::Counts at, double level, std::vector<std::int16_t>& out);
    void emit_until(std::int64_t sample, std::vector<std::int16_t>& out);
    std::int16_t filter_sample();
    std::int16_t* emit_dc_tail(std::int16_t* to, std::int64_t sample);
    std::int16_t to_sample(double x) const;
    std::int64_t sample_at_or_before(machine::Counts time) const;
    machine::Counts half_period() const;
    double wave_level() const;

    machine::Counts origin_;
    std::size_t next_change_ = 0;
    // The wave of channel 2.
    bool sounding_ = false;
    bool high_ = false;
    std::uint16_t divisor_ = 0;
    std::uint16_t pending_divisor_ = 0;
    bool divisor_pending_ = false;
    machine::Counts next_toggle_ = 0;
    double level_ = 0.0;  // the ideal level after every step placed so far

    // Band-limited impulses of the placed steps, summed per sample; the
    // running sum of this line is the band-limited wave.
    std::array<double, 2 * step_taps> impulse_line_{};
    std::int64_t next_sample_ = 0;
    double wave_ = 0.0;

    // Past `impulses_until_` the impulse line is empty; once a sample there
    // leaves the high-pass as it found it, every later one is the same: a
    // silence is then written in bulk.
    std::int64_t impulses_until_ = 0;
    bool settled_ = false;
    std::int16_t settled_sample_ = 0;
    std::int64_t samples_in_bulk_ = 0;

    double gain_;
    double dc_input_ = 0.0, dc_output_ = 0.0;
    bool speaker_filter_;
    Biquad speaker_high_pass_, speaker_low_pass_;
};

// The whole timeline from time 0 to `end` at once.
std::vector<std::int16_t> render_timeline(std::span<const machine::SpeakerChange> changes, machine::Counts end,
                                          const RenderOptions& options = {});

}  // namespace karomix::host
