#include "host/window/audio_stream.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "machine/machine.h"

namespace karomix::host {

namespace {

machine::Counts counts_of_samples(std::int64_t samples) { return samples * machine::timer_hz / audio_sample_rate; }
std::int64_t samples_of_counts(machine::Counts counts) { return counts * audio_sample_rate / machine::timer_hz; }

std::int64_t nanoseconds_of_samples(std::int64_t samples) { return samples * 1'000'000'000 / audio_sample_rate; }

double milliseconds_of_counts(machine::Counts counts) {
    return static_cast<double>(counts) * 1000.0 / static_cast<double>(machine::timer_hz);
}

// The renderer lags the timeline by half its step filter.
constexpr std::int64_t filter_lag_samples = AudioRenderer::step_taps / 2;

}  // namespace

AudioStream::AudioStream(const RenderOptions& options) : options_(options) {
    rendered_.reserve(static_cast<std::size_t>(4 * max_backlog_samples));
}

bool AudioStream::feed(machine::Machine& machine, Timeline timeline) {
    const machine::Counts now = machine.now();
    const std::size_t first_head = ring_head_.load(std::memory_order_relaxed);
    if (decided_.load(std::memory_order_relaxed) == not_started) machine_start_ = now;
    machine::Counts decided = now;
    {
        std::lock_guard lock(machine.speaker.mutex);
        auto& changes = machine.speaker.changes;
        std::size_t head = ring_head_.load(std::memory_order_relaxed);
        const std::size_t tail = ring_tail_.load(std::memory_order_acquire);
        while (forwarded_ < changes.size() && head - tail < ring_size) {
            ring_[head % ring_size] = changes[forwarded_++];
            ++head;
        }
        ring_head_.store(head, std::memory_order_release);
        // With the ring full, the timeline is decided only up to the first change not handed over.
        if (forwarded_ < changes.size()) decided = changes[forwarded_].time;
        // Dropped in batches, so that erasing from the front stays cheap.
        constexpr std::size_t trim_batch = 4096;
        if (timeline == Timeline::trim && forwarded_ >= trim_batch) {
            changes.erase(changes.begin(), changes.begin() + static_cast<std::ptrdiff_t>(forwarded_));
            forwarded_ = 0;
        }
    }
    decided_.store(decided, std::memory_order_release);
    return ring_head_.load(std::memory_order_relaxed) != first_head;
}

bool AudioStream::suspend(std::int64_t at_least_samples) {
    if (silent_ < at_least_samples || ring_head_.load(std::memory_order_acquire) != ring_tail_.load(std::memory_order_relaxed)) {
        return false;
    }
    suspended_ = true;
    return true;
}

void AudioStream::resume() {
    if (!suspended_) return;
    suspended_ = false;
    restarting_ = true;
    session_start_ = false;
    priming_real_ = not_primed;
    resumed_anchor_ = pace_anchor();
    // The last pull may have come late by the pulls' jitter: where the sound
    // stood is taken from the device's earliest pulls of late instead.
    if (resumed_anchor_ && steady_) resumed_anchor_->emulated += counts_of_samples(last_pull_phase_);
    late_samples_ = 0;
    line_.reset();
    steady_ = false;
    settle_earliest_.reset();
    settle_earliest_before_.reset();
    realign_samples_ = 0;
    zero_run_ = 0;
    // Silent and fully rendered: only the speaker's last state carries over.
    if (changes_.size() > 1) changes_.erase(changes_.begin(), changes_.end() - 1);
    renderer_.reset();
    rendered_.clear();
    read_ = 0;
    delivered_ = 0;
    last_level_ = 0;
    silent_ = 0;
    silent_samples_.store(0, std::memory_order_relaxed);
    anchor_sequence_.store(0, std::memory_order_release);
}

bool AudioStream::LatencyFigures::add(double latency, std::int64_t real_now) {
    sum_ms += latency;
    ++count;
    mean_ms.store(sum_ms / static_cast<double>(count), std::memory_order_relaxed);
    if (latency <= max_ms.load(std::memory_order_relaxed)) return false;
    max_ms.store(latency, std::memory_order_relaxed);
    max_real.store(real_now, std::memory_order_relaxed);
    return true;
}

void AudioStream::pull(std::span<std::int16_t> out, std::int64_t real_now) {
    const machine::Counts decided = decided_.load(std::memory_order_acquire);
    if (decided == not_started || suspended_) {
        std::fill(out.begin(), out.end(), std::int16_t{0});
        return;
    }
    if (restarting_ && (priming_real_ == not_primed || real_now - priming_real_ < restart_burst_nanoseconds)) {
        // A device, at its first start as when opened again, first fills its
        // server's buffer, pull after pull at once, and a server may then wait
        // before it pulls again (a fresh PulseAudio's first stream waits most
        // of a second, pipewire-pulse about 42 ms): with silence, so that the
        // sound starts only with the steady pulls and finds its timeline
        // decided, and the wait holds neither the sound nor the game's clock back.
        priming_real_ = real_now;
        std::fill(out.begin(), out.end(), std::int16_t{0});
        return;
    }
    const std::size_t head = ring_head_.load(std::memory_order_acquire);
    std::size_t tail = ring_tail_.load(std::memory_order_relaxed);
    const bool took_changes = tail != head;
    const std::size_t carried = changes_.size();
    for (; tail != head; ++tail) changes_.push_back(ring_[tail % ring_size]);
    ring_tail_.store(tail, std::memory_order_release);
    // The device's first pull that plays, at its start or after a restart:
    // its figures of time count from here.
    const bool first_start = pulls_.load(std::memory_order_relaxed) == 0;
    const bool fresh = first_start || restarting_;
    if (fresh) first_pull_real_ = real_now;
    if (restarting_) {
        // Started afresh: just before the first change handed over since the
        // suspend (or since the machine started), or `pre_roll` before what is
        // decided when there is none.
        restarting_ = false;
        // Where the sound would be now had the device never closed: the last
        // anchor before the close, gone on in real time, as the game's own
        // clock has meanwhile. A game clock restarted meanwhile (a lag
        // dropped, played fast) is not the one before: then as at the first
        // start.
        machine::Counts on_time = decided - pre_roll;
        if (resumed_anchor_) {
            const machine::Counts steady =
                resumed_anchor_->emulated + machine::counts_from_nanoseconds(real_now - resumed_anchor_->real_nanoseconds) -
                counts_of_samples(static_cast<std::int64_t>(out.size()) + filter_lag_samples) - margin;
            if (steady >= decided - resume_reach && steady <= decided - pre_roll + resume_reach) on_time = steady;
        }
        const machine::Counts latest = std::min(on_time, decided - pre_roll);
        origin_ = latest;
        first_tone_ = !first_start;
        // Only a change that sounds starts the sound: one that leaves the
        // speaker off (a divisor set beforehand) is silence.
        const auto tone = std::find_if(changes_.begin() + static_cast<std::ptrdiff_t>(carried), changes_.end(),
                                       [](const machine::SpeakerChange& change) { return change.on; });
        if (tone != changes_.end()) {
            if (!first_start) resumed_change_ = tone->time;
            first_tone_ = false;
            origin_ = std::clamp(tone->time - resume_lead, decided - resume_reach, latest);
        }
        if (first_start) {
            // The session's first device sets the game's clock while it
            // settles (follow_device): a tone from the machine's start on
            // plays on time, as the device's clock holds the game back by the
            // device's wait; without one the wait is skipped unheard.
            origin_ = std::max(origin_, machine_start_ - pre_roll);
            late_samples_ = 0;
            first_sound_real_.store(real_now, std::memory_order_relaxed);
        } else {
            // Started before that: the sound runs late by this much until the
            // next silence takes it back.
            late_samples_ = samples_of_counts(on_time - origin_);
            resumes_.fetch_add(1, std::memory_order_relaxed);
        }
        // With no tone yet, the silence before the start counts as one, so
        // that a device's wait after its start is skipped at once.
        zero_run_ = tone == changes_.end() ? silence_run_samples : 0;
        line_ = PaceAnchor{on_time, real_now};
        moved_ = 0;
        lost_min_earlier_ = lost_min_now_ = late_samples_;
        lost_bucket_real_ = real_now;
        skippable_ = late_samples_;
    }
    if (!renderer_) renderer_.emplace(options_, origin_);
    if (first_tone_ && changes_.size() > carried) {
        // The first tone after a restart came once the device played.
        resumed_change_ = changes_[carried].time;
        first_tone_ = false;
    }
    if (line_ && !fresh && real_now - first_pull_real_ < device_settle_nanoseconds) {
        // A device may wait for tens of milliseconds after its start and
        // never catch up (pipewire-pulse waits about 42 ms): its sound is then
        // late by that wait too, which the next silence takes back as well.
        // Only a wait well past one buffer counts, not the pulls' jitter, and
        // no more than the sound is behind the time the start set (a device
        // that catches up). The session's first device sets the game's clock
        // as it settles: only a wait in silence is its sound's, skipped at once.
        const std::int64_t waited =
            real_now - last_pull_real_ - nanoseconds_of_samples(static_cast<std::int64_t>(out.size()));
        const bool counted = waited > pull_jitter_nanoseconds && (!session_start_ || zero_run_ >= silence_run_samples);
        if (counted) late_samples_ += samples_of_counts(machine::counts_from_nanoseconds(waited));
        const std::int64_t behind =
            samples_of_counts(line_->emulated + machine::counts_from_nanoseconds(real_now - line_->real_nanoseconds) -
                              (origin_ + counts_of_samples(delivered_)));
        late_samples_ = std::clamp<std::int64_t>(behind, 0, late_samples_);
        const std::int64_t settling_for = real_now - first_pull_real_;
        if (!session_start_ && settling_for >= device_settle_nanoseconds / 2) {
            auto& earliest = settling_for < device_settle_nanoseconds * 3 / 4 ? settle_earliest_before_ : settle_earliest_;
            earliest = std::min(earliest.value_or(behind), behind);
        }
        // The pulls' jitter looks like a wait too, made up by the pulls
        // after: only lateness that lasts is taken back, or at once that of
        // a wait far longer than any jitter (a server's start).
        if (counted && waited > start_wait_nanoseconds) {
            lost_min_earlier_ = lost_min_now_ = late_samples_ + moved_;
            lost_bucket_real_ = real_now;
        }
        skippable_ = std::min(late_samples_, lasting_lateness(late_samples_, real_now));
    } else if (line_ && !fresh) {
        track_lost_time(real_now);
        skippable_ = late_samples_;
    }

    if (read_ > rendered_.size() / 2) {
        rendered_.erase(rendered_.begin(), rendered_.begin() + static_cast<std::ptrdiff_t>(read_));
        read_ = 0;
    }
    renderer_->render(changes_, decided, rendered_);
    renderer_->drop_rendered(changes_);

    std::int64_t available = static_cast<std::int64_t>(rendered_.size() - read_);
    const auto asked = static_cast<std::int64_t>(out.size());
    const std::int64_t steady = asked + samples_of_counts(margin);
    if (zero_run_ >= silence_run_samples) {
        // Late (after a restart, or by time the device lost), within a
        // silence: skipping some of it takes the sound back to its time unheard. Only a silence that has lasted
        // a while, not the gap between two notes; what this pull and the
        // margin need stays.
        const auto skip_silence = [&](std::int64_t most) {
            const auto begin = rendered_.begin() + static_cast<std::ptrdiff_t>(read_);
            const auto run = std::find_if(begin, rendered_.end(), [](std::int16_t sample) { return sample != 0; }) - begin;
            const std::int64_t skipped =
                std::max<std::int64_t>(0, std::min({most, static_cast<std::int64_t>(run), available - steady}));
            read_ += static_cast<std::size_t>(skipped);
            delivered_ += skipped;
            available -= skipped;
            skipped_.fetch_add(skipped, std::memory_order_relaxed);
            return skipped;
        };
        if (skippable_ > 0) {
            const std::int64_t skipped = skip_silence(skippable_);
            late_samples_ -= skipped;
            skippable_ -= skipped;
            moved_ += skipped;
        }
        // A restart's offset is the line's own, not time moved towards it.
        if (realign_samples_ > 0) realign_samples_ -= skip_silence(realign_samples_);
    }
    // Early: this much silence more, handed over before what is rendered.
    const std::int64_t held =
        realign_samples_ < 0 && zero_run_ >= silence_run_samples ? std::min(-realign_samples_, asked) : 0;
    realign_samples_ += held;
    if (available > max_backlog_samples + late_samples_) {
        // Down to what a pull finds in the steady state, so that the sound
        // is on time again at once (a restart's lateness is kept for the next silence).
        const std::int64_t dropped = available - (steady + late_samples_);
        read_ += static_cast<std::size_t>(dropped);
        delivered_ += dropped;
        available -= dropped;
        moved_ += dropped;
        dropped_.fetch_add(dropped, std::memory_order_relaxed);
    }
    const std::int64_t taken = std::min(asked - held, available);
    std::fill(out.begin(), out.begin() + held, std::int16_t{0});
    std::copy_n(rendered_.begin() + static_cast<std::ptrdiff_t>(read_), taken, out.begin() + held);
    if (held + taken > 0) last_level_ = out[static_cast<std::size_t>(held + taken - 1)];
    std::fill(out.begin() + held + taken, out.end(), last_level_);
    const auto sounding = std::find_if(out.rbegin(), out.rend(), [](std::int16_t sample) { return sample != 0; });
    zero_run_ = sounding == out.rend() ? zero_run_ + asked : sounding - out.rbegin();
    read_ += static_cast<std::size_t>(taken);

    // The first sample handed over now was reached by the machine about
    // (decided - its time) ago; it leaves the device one buffer later.
    const double latency = milliseconds_of_counts(decided - (origin_ + counts_of_samples(delivered_)) +
                                                  counts_of_samples(asked));
    delivered_ += taken;
    pulls_.store(pulls_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (held + taken < asked) {
        gaps_.fetch_add(1, std::memory_order_relaxed);
        last_gap_real_.store(real_now, std::memory_order_relaxed);
    }
    if (latency_.add(latency, real_now)) {
        latency_max_pull_interval_ms_.store(fresh ? 0.0 : static_cast<double>(real_now - last_pull_real_) / 1e6,
                                            std::memory_order_relaxed);
        latency_max_late_ms_.store(milliseconds_of_counts(counts_of_samples(late_samples_)), std::memory_order_relaxed);
    }
    if (sounding != out.rend()) sound_latency_.add(latency, real_now);
    if (real_now - first_pull_real_ >= device_settle_nanoseconds &&
        latency > settled_latency_max_ms_.load(std::memory_order_relaxed)) {
        settled_latency_max_ms_.store(latency, std::memory_order_relaxed);
    }
    if (!fresh) {
        const double interval = static_cast<double>(real_now - last_pull_real_) / 1e6;
        if (interval > longest_pull_interval_ms_.load(std::memory_order_relaxed)) {
            longest_pull_interval_ms_.store(interval, std::memory_order_relaxed);
            longest_pull_interval_real_.store(real_now, std::memory_order_relaxed);
        }
    }
    last_pull_real_ = real_now;
    if (resumed_change_ != not_started && origin_ + counts_of_samples(delivered_) > resumed_change_) {
        // The pull that hands over the first change after a restart.
        const double resume_latency =
            milliseconds_of_counts(decided - std::max(resumed_change_, origin_) + counts_of_samples(asked));
        resumed_change_ = not_started;
        if (resume_latency > resume_latency_max_ms_.load(std::memory_order_relaxed)) {
            resume_latency_max_ms_.store(resume_latency, std::memory_order_relaxed);
        }
    }

    // Silence with nothing to come: what was handed over now and what waits.
    const auto loud = [](std::int16_t sample) { return sample != 0; };
    const bool silent = !took_changes && std::none_of(out.begin(), out.end(), loud) &&
                        std::none_of(rendered_.begin() + static_cast<std::ptrdiff_t>(read_), rendered_.end(), loud);
    silent_ = silent ? silent_ + asked : 0;
    silent_samples_.store(silent_, std::memory_order_relaxed);

    // The next pull, one buffer from now, needs the timeline up to here.
    const machine::Counts needed = origin_ + counts_of_samples(delivered_ + asked + filter_lag_samples);
    anchor_sequence_.fetch_add(1, std::memory_order_acq_rel);
    // Where the steady state wants the machine: a restart's lateness is no
    // reason to hold it back; sound that runs early still needs its timeline
    // decided, so only what is to be skipped moves the machine.
    anchor_emulated_.store(
        needed + margin - counts_of_samples(asked - late_samples_ - std::max<std::int64_t>(0, realign_samples_)),
        std::memory_order_release);
    anchor_real_.store(real_now, std::memory_order_release);
    anchor_sequence_.fetch_add(1, std::memory_order_release);
}

std::int64_t AudioStream::lasting_lateness(std::int64_t late, std::int64_t real_now) {
    // Kept with skips undone, so that a skip does not count twice.
    const std::int64_t lost = late + moved_;
    lost_min_now_ = std::min(lost_min_now_, lost);
    if (real_now - lost_bucket_real_ >= lost_window_nanoseconds / 2) {
        lost_min_earlier_ = lost_min_now_;
        lost_min_now_ = lost;
        lost_bucket_real_ = real_now;
    }
    return std::max<std::int64_t>(0, std::min(lost_min_earlier_, lost_min_now_) - moved_);
}

void AudioStream::track_lost_time(std::int64_t real_now) {
    if (!steady_) {
        // Settled: from here on its pulls keep to the host's clock or lose
        // time. A restart's lateness that lasted and is not yet taken back
        // is behind already.
        steady_ = true;
        steady_line_samples_ = delivered_ + skippable_;
        // Only a device whose pulls keep to the host's clock: one that takes
        // its samples fast (SDL's disk driver) draws ahead all along, and
        // its line follows it as at the session's start.
        if (settle_earliest_ && settle_earliest_before_ &&
            std::abs(*settle_earliest_ - *settle_earliest_before_) <= realign_drift_samples) {
            // A restart: its sound stands where its earliest pulls put it
            // against the time the start set, late (+) or early (-), which the
            // next silence takes back; the lateness the start counted is in
            // that. The line stays the start's.
            realign_samples_ = std::clamp(*settle_earliest_, -max_backlog_samples, max_backlog_samples);
            steady_line_samples_ =
                samples_of_counts(line_->emulated + machine::counts_from_nanoseconds(real_now - line_->real_nanoseconds) -
                                  origin_);
            late_samples_ = skippable_ = 0;
        }
        steady_line_real_ = real_now;
        moved_ = 0;
        lost_min_earlier_ = lost_min_now_ = skippable_;
        lost_bucket_real_ = real_now;
        lost_counted_ = skippable_;
    }
    // The part of a restart's offset not yet taken back is not lost time.
    std::int64_t behind = steady_line_samples_ + (real_now - steady_line_real_) * audio_sample_rate / 1'000'000'000 -
                          delivered_ - realign_samples_;
    if (behind < 0) {
        // Earlier than ever (or a device faster than the host's clock): the line follows.
        steady_line_samples_ -= behind;
        behind = 0;
        lost_min_earlier_ = lost_min_now_ = moved_;
        lost_bucket_real_ = real_now;
    }
    // What the device has not made up over a whole window counts.
    // Once it is more than jitter, all of it is lost, and stays so until the
    // silences have taken it back: a part left in would hold the game's
    // clock back by as much for good.
    const std::int64_t lasting = lasting_lateness(behind, real_now);
    late_samples_ = lasting > lost_tolerance_samples || late_samples_ > 0 ? lasting : 0;
    // How much later than the device's earliest pulls of late this one came.
    last_pull_phase_ = behind - lasting;
    if (late_samples_ + moved_ > lost_counted_) {
        if (device_lost_.load(std::memory_order_relaxed) == 0) {
            device_lost_first_real_.store(real_now, std::memory_order_relaxed);
        }
        device_lost_.fetch_add(late_samples_ + moved_ - lost_counted_, std::memory_order_relaxed);
        lost_counted_ = late_samples_ + moved_;
    }
}

std::optional<PaceAnchor> AudioStream::pace_anchor() const {
    for (;;) {
        const std::uint32_t before = anchor_sequence_.load(std::memory_order_acquire);
        if (before == 0) return std::nullopt;
        if (before % 2 != 0) continue;
        // Released and acquired (free on x86) rather than fenced: a value of a
        // write under way then makes the second look see its odd number, and
        // the thread sanitizer follows it.
        PaceAnchor anchor{anchor_emulated_.load(std::memory_order_acquire), anchor_real_.load(std::memory_order_acquire)};
        if (anchor_sequence_.load(std::memory_order_relaxed) == before) return anchor;
    }
}

AudioStream::Stats AudioStream::stats() const {
    Stats stats;
    stats.pulls = pulls_.load();
    stats.gaps = gaps_.load();
    stats.dropped_samples = dropped_.load();
    stats.latency_mean_ms = latency_.mean_ms.load();
    stats.latency_max_ms = latency_.max_ms.load();
    stats.longest_pull_interval_ms = longest_pull_interval_ms_.load();
    stats.latency_max_real = latency_.max_real.load();
    stats.latency_max_pull_interval_ms = latency_max_pull_interval_ms_.load();
    stats.latency_max_late_ms = latency_max_late_ms_.load();
    stats.longest_pull_interval_real = longest_pull_interval_real_.load();
    stats.last_gap_real = last_gap_real_.load();
    stats.first_sound_real = first_sound_real_.load();
    stats.settled_latency_max_ms = settled_latency_max_ms_.load();
    stats.sound_latency_mean_ms = sound_latency_.mean_ms.load();
    stats.sound_latency_max_ms = sound_latency_.max_ms.load();
    stats.sound_latency_max_real = sound_latency_.max_real.load();
    stats.resumes = resumes_.load();
    stats.resume_latency_max_ms = resume_latency_max_ms_.load();
    stats.skipped_silence_samples = skipped_.load();
    stats.device_lost_samples = device_lost_.load();
    stats.device_lost_first_real = device_lost_first_real_.load();
    return stats;
}

}  // namespace karomix::host
