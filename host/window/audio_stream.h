// The window's sound between two threads. The machine thread hands over the
// speaker's timeline as far as it is decided; the audio device's own thread
// renders samples from it whenever the device asks. Neither ever waits for the
// other: the machine runs a small, bounded amount ahead of the device (its
// pacing follows `pace_anchor`), and a pull that finds the timeline not yet
// decided holds the last level and counts a gap.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "host/media/audio_renderer.h"
#include "host/session/pacing.h"

namespace karomix::machine {
class Machine;
}

namespace karomix::host {

class AudioStream {
public:
    // How far the machine keeps ahead of what the device's next pull needs:
    // one host sync and the machine thread's scheduling on a busy host.
    static constexpr machine::Counts margin = machine::timer_hz * 10 / 1000;
    // The first sample lies this long before the machine's time at the first
    // feed, so that the first pulls find the timeline decided.
    static constexpr machine::Counts pre_roll = machine::timer_hz * 16 / 1000;
    // More than this rendered and not yet pulled (the device stalled while
    // the machine went on) is dropped, down to what a pull finds in the
    // steady state, so that latency does not pile up.
    static constexpr std::int64_t max_backlog_samples = audio_sample_rate * 60 / 1000;

    explicit AudioStream(const RenderOptions& options = {});
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    // Machine thread, at each host sync. With Timeline::trim the handed-over
    // changes are dropped from the machine's timeline now and then, so a long
    // session does not keep them all; only when nothing else (a capture)
    // needs the whole timeline.
    enum class Timeline { keep, trim };
    void feed(machine::Machine& machine, Timeline timeline = Timeline::keep);

    // Device thread: fills `out` with the next samples. `real_now` is the
    // host's monotonic clock in nanoseconds.
    void pull(std::span<std::int16_t> out, std::int64_t real_now);

    // For the machine's pacing: emulated time at the anchor's real time runs
    // `margin` ahead of what the next pull needs; none before the first pull.
    // Any thread.
    std::optional<PaceAnchor> pace_anchor() const;

    struct Stats {
        std::int64_t pulls = 0;
        std::int64_t gaps = 0;              // pulls that found fewer samples decided than asked for
        std::int64_t dropped_samples = 0;   // backlog dropped after a stalled device
        double latency_mean_ms = 0;         // from a sample's emulated time being reached to its end of
        double latency_max_ms = 0;          // the pull that hands it to the device
        double longest_pull_interval_ms = 0;  // real time between two pulls: a device that stalls shows here
        double latency_max_at_s = 0;          // when each maximum was reached, in seconds from the first pull
        double longest_pull_interval_at_s = 0;
        // From the device's first half second on (device_settle_nanoseconds):
        // a server starts its stream at its own pace (PipeWire at its
        // default quantum of 21 ms, four pulls at a time, before it takes the
        // stream's 5.3 ms), the steady figure comes after.
        double settled_latency_max_ms = 0;
        int device_realtime = -1;           // the device's thread real-time (1) or not (0); -1: never pulled
    };
    // After the device is closed, or approximately while it runs.
    Stats stats() const;

private:
    static constexpr machine::Counts not_started = std::numeric_limits<machine::Counts>::min();
    static constexpr std::size_t ring_size = 8192;

    // Producer: the machine thread.
    std::size_t forwarded_ = 0;  // changes of the machine's timeline handed over
    // Single producer, single consumer.
    std::array<machine::SpeakerChange, ring_size> ring_{};
    std::atomic<std::size_t> ring_head_{0}, ring_tail_{0};
    std::atomic<machine::Counts> decided_{not_started};
    machine::Counts origin_ = 0;  // written before the first `decided_`

    // Consumer: the device thread.
    RenderOptions options_;
    std::optional<AudioRenderer> renderer_;
    std::vector<machine::SpeakerChange> changes_;
    std::vector<std::int16_t> rendered_;
    std::size_t read_ = 0;
    std::int64_t delivered_ = 0;
    std::int16_t last_level_ = 0;
    double latency_sum_ms_ = 0;
    std::int64_t first_pull_real_ = 0;
    std::int64_t last_pull_real_ = 0;

    // Written by the device thread, read by any.
    std::atomic<std::uint32_t> anchor_sequence_{0};
    std::atomic<machine::Counts> anchor_emulated_{0};
    std::atomic<std::int64_t> anchor_real_{0};
    std::atomic<std::int64_t> pulls_{0}, gaps_{0}, dropped_{0};
    std::atomic<double> latency_mean_ms_{0}, latency_max_ms_{0}, longest_pull_interval_ms_{0};
    std::atomic<double> latency_max_at_s_{0}, longest_pull_interval_at_s_{0}, settled_latency_max_ms_{0};
};

}  // namespace karomix::host
