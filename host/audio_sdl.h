// The window's sound: the speaker's timeline rendered and queued to an SDL
// audio device at 48,000 Hz, kept at a small fixed latency.
//
// Use from the window front end:
//   SdlAudioSink audio;
//   audio.open(options);                 // false: no device, one line on stderr, runs silently
//   machine.on_sync = [&](Machine& m) { pace_to_real_time(m); audio.feed(m); };
//   ...
//   audio.close();                       // or let the destructor do it
// `feed` runs on the machine's thread; it renders up to machine.now() and
// queues a block every 4 ms of emulated time. The device then plays a tone
// about 22 ms after its emulated start (host sync 1 ms + block 4 ms + queue
// 12 ms + the device's 256-sample buffer 5.3 ms), never much over 30 ms.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "host/audio_renderer.h"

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

class SdlAudioSink {
public:
    SdlAudioSink() = default;
    SdlAudioSink(const SdlAudioSink&) = delete;
    SdlAudioSink& operator=(const SdlAudioSink&) = delete;
    ~SdlAudioSink() { close(); }

    // Opens the default device; on failure prints one line on stderr and
    // returns false, and `feed` then does nothing.
    bool open(const RenderOptions& options = {}, const RateControlSettings& rate = {});
    // From the machine's thread: renders the timeline up to machine.now() and
    // queues it. Sound starts at the first call's emulated time. With
    // Timeline::trim the rendered changes are dropped from the machine's
    // timeline now and then, so a long session does not keep them all; only
    // when nothing else (a capture) needs the whole timeline.
    enum class Timeline { keep, trim };
    void feed(machine::Machine& machine, Timeline timeline = Timeline::keep);
    void close();
    bool is_open() const { return device_ != 0; }

private:
    static constexpr std::size_t block_samples = audio_sample_rate / 250;  // 4 ms

    RenderOptions options_;
    std::uint32_t device_ = 0;
    std::optional<AudioRenderer> renderer_;
    RateControl rate_;
    Resampler resampler_;
    std::vector<std::int16_t> rendered_;
    std::vector<std::int16_t> queued_;
};

}  // namespace karomix::host
