// The window's sound between two threads. The machine thread hands over the
// speaker's timeline as far as it is decided; the audio device's own thread
// renders samples from it whenever the device asks. Neither ever waits for the
// other: the machine runs a small, bounded amount ahead of the device (its
// pacing follows `pace_anchor`), and a pull that finds the timeline not yet
// decided holds the last level and counts a gap.
//
// The sound starts with the device's steady pulls, not with its first ones,
// which only fill its server's buffer before the server may wait a while: up
// to then the machine keeps its own time, and silence decided meanwhile is
// not played. The device may be closed while the sound is silent (`suspend`)
// and opened again (`resume`): the sound then goes on where it would be had
// the device never closed, or from just before the first tone since if that
// is earlier, so nothing the speaker does is lost, and the emulated timeline
// never depends on whether the device is open.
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
    // A start, the first as each after a close, puts the first sample this
    // long before what the machine has decided by the device's first pull
    // that plays (or `resume_lead` before a tone handed over earlier), so
    // that the pulls after find the timeline decided.
    static constexpr machine::Counts pre_roll = machine::timer_hz * 16 / 1000;
    // More than this rendered and not yet pulled (the device stalled while
    // the machine went on) is dropped, down to what a pull finds in the
    // steady state, so that latency does not pile up.
    static constexpr std::int64_t max_backlog_samples = audio_sample_rate * 60 / 1000;
    // After `resume` the sound starts this long before the first change
    // handed over since (the band-limited step reaches that far back)...
    static constexpr machine::Counts resume_lead = machine::timer_hz * 2 / 1000;
    // ...but no further back than this from what the machine has decided by
    // the first pull that plays: a device slow to start costs the tone's
    // latency up to here and its start beyond (SDL's pipewire driver takes
    // 40-50 ms from its first pull to its second). The sound then runs late
    // by how far this start lies before where the sound would be had the
    // device never closed, until the next silence is shortened by as much;
    // the pacing's anchor leaves that lateness out, so the game's clock does
    // not wait for the device.
    static constexpr machine::Counts resume_reach = machine::timer_hz * 100 / 1000;
    // A device that has fallen behind by less than this for good is taken
    // for jitter: its lateness stays in the pacing's anchor and is not taken
    // back. SDL's pulseaudio driver pulls every 5.1 ms and now and then waits
    // two buffers, 3 ms back and forth; 2 ms took that for lost time (the
    // next silences shortened for nothing, PulseAudio then running dry now
    // and then). A server's skipped cycle (5.3 ms) counts, and then the
    // whole of it.
    static constexpr std::int64_t lost_tolerance_samples = audio_sample_rate * 4 / 1000;

    explicit AudioStream(const RenderOptions& options = {});
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    // Machine thread, at each host sync. With Timeline::trim the handed-over
    // changes are dropped from the machine's timeline now and then, so a long
    // session does not keep them all; only when nothing else (a capture)
    // needs the whole timeline.
    enum class Timeline { keep, trim };
    // True when it handed over changes of the speaker.
    bool feed(machine::Machine& machine, Timeline timeline = Timeline::keep);

    // Device thread: fills `out` with the next samples. `real_now` is the
    // host's monotonic clock in nanoseconds.
    void pull(std::span<std::int16_t> out, std::int64_t real_now);

    // For the machine's pacing: emulated time at the anchor's real time runs
    // `margin` ahead of what the next pull needs; none before the first pull.
    // Any thread.
    std::optional<PaceAnchor> pace_anchor() const;

    // How many samples the latest pulls have handed over as silence with
    // nothing handed over to come, in a row. Any thread.
    std::int64_t silent_samples() const { return silent_samples_.load(std::memory_order_relaxed); }
    // With no pull running (the device locked): true if the last
    // `at_least_samples` were silence and nothing has been handed over
    // since; pulls then give silence and take nothing until `resume`, and the
    // device may be closed. False leaves the stream as it was.
    bool suspend(std::int64_t at_least_samples);
    // Before the device opens again, with no pull running: the first pull,
    // and any that follow it at once (the device filling its buffer), give
    // silence; the next one starts the sound where it would be had the
    // device never closed, or `resume_lead` before the first tone handed
    // over since if that is earlier. The pacing has no anchor until then.
    void resume();
    // Device thread (or with none running): the emulated time of the
    // current start's first sample.
    machine::Counts first_sample_time() const { return origin_; }

    struct Stats {
        std::int64_t pulls = 0;
        std::int64_t gaps = 0;              // pulls that found fewer samples decided than asked for
        std::int64_t dropped_samples = 0;   // backlog dropped after a stalled device
        double latency_mean_ms = 0;         // from a sample's emulated time being reached to its end of
        double latency_max_ms = 0;          // the pull that hands it to the device
        double longest_pull_interval_ms = 0;  // real time between two pulls: a device that stalls shows here
        // When (host's steady clock, ns): the maximum latency, the longest
        // wait between pulls, the last gap.
        std::int64_t latency_max_real = 0, longest_pull_interval_real = 0, last_gap_real = 0;
        // Real time from the pull before to the one of the maximum latency:
        // a pull one buffer late (5.3 ms) adds as much to its samples'.
        double latency_max_pull_interval_ms = 0;
        // Of the maximum, how late the sound ran then (a restart's or a
        // device's lost time, until a silence takes it back).
        double latency_max_late_ms = 0;
        // The device's first pull that played (after its start-up's pulls
        // and wait), on the same clock; 0 before.
        std::int64_t first_sound_real = 0;
        // From the device's first half second on (device_settle_nanoseconds),
        // at its start and at each restart:
        // a server starts its stream at its own pace (PipeWire once waits
        // about 42 ms between two pulls in its first tenth of a second), the
        // steady figure comes after.
        double settled_latency_max_ms = 0;
        // The same figures over the pulls that hand over sound: the latency
        // a player can hear. A start's first pulls hand over silence, behind
        // all the machine ran ahead while the device was closed.
        double sound_latency_mean_ms = 0, sound_latency_max_ms = 0;
        std::int64_t sound_latency_max_real = 0;
        int device_realtime = -1;           // the device's thread real-time (1) or not (0); -1: never pulled
        std::int64_t resumes = 0;           // starts after a suspend
        // From the first change after a suspend being reached to its
        // pull's end, whether it came before the device played or after.
        double resume_latency_max_ms = 0;
        // A restart plays its first tone whole, late by the device's start,
        // and takes that lateness back in the next silence: samples skipped so.
        std::int64_t skipped_silence_samples = 0;
        // In its steady pulls, time the device lost and never made up (a
        // server that skipped a cycle of its graph, or let the stream run
        // dry): the game's clock does not wait for it, and the next silences
        // take it back. Lost in all, and when it first was.
        std::int64_t device_lost_samples = 0;
        std::int64_t device_lost_first_real = 0;
    };
    // After the device is closed, or approximately while it runs.
    Stats stats() const;

private:
    static constexpr machine::Counts not_started = std::numeric_limits<machine::Counts>::min();
    // Device thread, once the device has settled: how far its pulls have
    // fallen behind real time for good, into `late_samples_`.
    void track_lost_time(std::int64_t real_now);
    // Of how late the sound runs (`late`), the least over the last
    // `lost_window_nanoseconds`, skips since taken into account.
    std::int64_t lasting_lateness(std::int64_t late, std::int64_t real_now);
    static constexpr std::size_t ring_size = 8192;

    // Producer: the machine thread.
    std::size_t forwarded_ = 0;  // changes of the machine's timeline handed over
    // Single producer, single consumer.
    std::array<machine::SpeakerChange, ring_size> ring_{};
    std::atomic<std::size_t> ring_head_{0}, ring_tail_{0};
    std::atomic<machine::Counts> decided_{not_started};
    machine::Counts machine_start_ = 0;  // the machine's time at the first feed, written before the first `decided_`
    machine::Counts origin_ = 0;  // the device thread's, set at each start

    // Consumer: the device thread.
    RenderOptions options_;
    std::optional<AudioRenderer> renderer_;
    std::vector<machine::SpeakerChange> changes_;
    std::vector<std::int16_t> rendered_;
    std::size_t read_ = 0;
    std::int64_t delivered_ = 0;
    std::int16_t last_level_ = 0;
    std::int64_t first_pull_real_ = 0;
    std::int64_t last_pull_real_ = 0;
    bool suspended_ = false;   // set and cleared with no pull running
    bool restarting_ = true;  // the next pull starts afresh (the first one too)
    bool session_start_ = true;  // the current start is the session's first
    // Pulls closer together than this after a restart fill the device's buffer.
    static constexpr std::int64_t restart_burst_nanoseconds = 2'000'000;
    static constexpr std::int64_t not_primed = std::numeric_limits<std::int64_t>::min();
    std::int64_t priming_real_ = not_primed;  // real time of the last pull that filled the buffer
    machine::Counts resumed_change_ = not_started;  // the first change after a restart, until it is pulled
    bool first_tone_ = false;  // restarted, and no change handed over since
    std::optional<PaceAnchor> resumed_anchor_;  // the last anchor before a restart
    // Where a restart put the sound on time: the position the sound should
    // have at that real time; none before the first restart.
    std::optional<PaceAnchor> line_;
    static constexpr std::int64_t pull_jitter_nanoseconds = 2'000'000;
    static constexpr std::int64_t start_wait_nanoseconds = 20'000'000;
    std::int64_t late_samples_ = 0;  // how late the sound runs since a restart, until skipped in silence
    std::int64_t skippable_ = 0;  // of it, what has lasted: a silence may take it back
    // Silence is skipped only once it has lasted this long (20 ms).
    static constexpr std::int64_t silence_run_samples = audio_sample_rate / 50;
    std::int64_t zero_run_ = 0;  // silent samples handed over last, in a row
    // Once the device has settled, where its pulls should be: the line is
    // the earliest they have come (delivered_ at that real time), and a
    // device behind it for longer than `lost_window_nanoseconds` has lost
    // that time for good (pulls late and then made up are jitter); less
    // than `lost_tolerance_samples` is jitter too. `moved_` counts the
    // samples skipped or dropped since the start (and again since the line
    // was set), which take the sound back towards it.
    static constexpr std::int64_t lost_window_nanoseconds = 100'000'000;
    bool steady_ = false;
    std::int64_t steady_line_samples_ = 0, steady_line_real_ = 0;
    std::int64_t moved_ = 0;
    std::int64_t lost_min_earlier_ = 0, lost_min_now_ = 0, lost_bucket_real_ = 0;
    std::int64_t lost_counted_ = 0;  // of the lost time, what the stats have
    std::int64_t last_pull_phase_ = 0;  // the last steady pull: how late against the earliest ones of late
    // A restart's pulls lie by the pulls' jitter as well: its first one that
    // plays, which set the start's time, may have come late (the sound then
    // runs early) or the device may keep a little behind it (late) without a
    // wait worth counting. Over the second half of its settling, how far
    // its earliest pull lay behind the start's time (samples, negative:
    // ahead), and once settled what of it a silence has still to take back,
    // by skipping (positive) or by holding (negative) silence.
    // (The second half's two quarters each: a device that keeps to the
    // host's clock finds them within a millisecond of each other.)
    std::optional<std::int64_t> settle_earliest_before_, settle_earliest_;
    static constexpr std::int64_t realign_drift_samples = audio_sample_rate / 1000;
    std::int64_t realign_samples_ = 0;
    std::int64_t silent_ = 0;

    // Written by the device thread, read by any.
    std::atomic<std::uint32_t> anchor_sequence_{0};
    std::atomic<machine::Counts> anchor_emulated_{0};
    std::atomic<std::int64_t> anchor_real_{0};
    std::atomic<std::int64_t> pulls_{0}, gaps_{0}, dropped_{0};
    // A latency's running mean and its maximum with when it came: written by
    // the device's thread, read by any.
    struct LatencyFigures {
        double sum_ms = 0;
        std::int64_t count = 0;
        std::atomic<double> mean_ms{0}, max_ms{0};
        std::atomic<std::int64_t> max_real{0};
        // True when `latency` is the new maximum.
        bool add(double latency, std::int64_t real_now);
    };
    LatencyFigures latency_;        // every pull
    LatencyFigures sound_latency_;  // the pulls that hand over sound
    std::atomic<double> longest_pull_interval_ms_{0};
    std::atomic<double> settled_latency_max_ms_{0}, latency_max_pull_interval_ms_{0}, latency_max_late_ms_{0};
    std::atomic<std::int64_t> longest_pull_interval_real_{0}, last_gap_real_{0};
    std::atomic<std::int64_t> first_sound_real_{0};
    std::atomic<std::int64_t> silent_samples_{0}, resumes_{0}, skipped_{0};
    std::atomic<std::int64_t> device_lost_{0}, device_lost_first_real_{0};
    std::atomic<double> resume_latency_max_ms_{0};
};

}  // namespace karomix::host
