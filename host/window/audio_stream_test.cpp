#include "host/window/audio_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>

#include "context/system.h"
#include "devices/tones.h"
#include "host/session/pacing.h"

namespace karomix::host {
namespace {

constexpr std::int64_t ms = 1'000'000;
constexpr std::size_t device_buffer = 256;
constexpr std::int64_t pull_period = static_cast<std::int64_t>(device_buffer) * 1'000'000'000 / audio_sample_rate;

// The machine thread and the device's thread of the window, taken in turns on
// one simulated real clock: the device pulls a buffer every 5.3 ms; the
// machine computes 50 times faster than real time and sleeps at its syncs as
// the window's pacing says.
struct Session {
    HeadlessSystem system = make_headless_system();
    AudioStream stream;
    std::int64_t real = 0;
    std::int64_t next_pull = 0;
    std::int64_t period = pull_period;  // shorter: a device that takes its samples fast
    machine::Counts last_sync = 0;
    std::vector<std::int16_t> heard;
    std::vector<std::int64_t> heard_real;  // the real time each heard sample was pulled at
    // Real time the machine thread loses at a given emulated time (not scheduled).
    machine::Counts stall_at = -1;
    std::int64_t stall = 0;
    bool device_stalled = false;
    // The sink's part, when `close_after` is set: the device is closed after
    // that much silence and opened `open_delay` after the machine hands over a
    // change; the machine is then paced as the window paces it.
    std::int64_t close_after = 0;
    std::int64_t open_delay = 0;
    bool closed = false;
    std::int64_t reopen_at = -1;
    std::vector<std::size_t> restarts;  // where in `heard` each start after a close begins
    // The first start: the first sample's emulated time, and where in `heard` it is.
    std::optional<machine::Counts> start;
    std::size_t start_heard = 0;
    DeviceFollow clock;
    int burst = 1;  // buffers the device pulls at once, every `burst` periods
    // A reopened device waits this long after its second pull (its first
    // that plays), as pipewire-pulse does, and does not catch up.
    std::int64_t restart_wait = 0;
    // A reopened device's first pull that plays comes this late, and the
    // pulls after come on their time again (jitter).
    std::int64_t restart_pull_late = 0;
    // The session's first device waits this long after its `start_wait_after`th
    // pull, and the machine is paced as the window paces it (follow_device).
    std::int64_t start_wait = 0;
    int start_wait_after = 1;
    bool follow = false;
    // While the device is closed the machine may run this far ahead before
    // it sleeps (the window's slack with no device), if set.
    std::int64_t closed_slack = 0;
    int pulls_since_restart = 0;
    // In the steady state, every `late_every`th pull comes `late_by` late:
    // a server that skips a cycle of its graph does not make it up, one
    // whose pulls only jitter does (the pull after comes on time).
    int late_every = 0;
    std::int64_t late_by = 0;
    bool late_made_up = false;
    int pulls = 0;

    Session() {
        system->machine.on_sync = [this](machine::Machine& m) {
            real += (m.now() - last_sync) * 1'000'000'000 / machine::timer_hz / 50;
            last_sync = m.now();
            if (stall_at >= 0 && m.now() >= stall_at) {
                stall_at = -1;
                pass(real + stall);
            }
            if (stream.feed(m) && closed && reopen_at < 0) reopen_at = real + open_delay;
            pass(real);
            const PaceAnchor anchor = close_after > 0 || follow ? follow_device(clock, stream.pace_anchor(), m.now(), real)
                                                      : stream.pace_anchor().value_or(PaceAnchor{0, 0});
            const PaceStep step =
                pace(anchor, m.now(), real, closed && closed_slack > 0 ? closed_slack : pace_slack_nanoseconds);
            pass(real + step.sleep_nanoseconds);
        };
    }

    // Real time goes on to `until`; the device pulls what falls due.
    void pass(std::int64_t until) {
        for (;; next_pull += period) {
            if (closed) {
                if (reopen_at < 0 || reopen_at > until) break;
                stream.resume();
                closed = false;
                next_pull = reopen_at;
                reopen_at = -1;
                restarts.push_back(heard.size());
                pulls_since_restart = 0;
            }
            if (next_pull > until) break;
            if (device_stalled) continue;
            const bool late = late_every > 0 && ++pulls % late_every == 0;
            if (late && !late_made_up) next_pull += late_by;
            for (int i = 0; i < burst; ++i) {
                std::int16_t buffer[device_buffer];
                const bool first_that_plays = !restarts.empty() && pulls_since_restart == 1;
                stream.pull(buffer, next_pull + (late && late_made_up ? late_by : 0) +
                                        (first_that_plays ? restart_pull_late : 0));
                if (!start && stream.stats().pulls > 0) {
                    start = stream.first_sample_time();
                    start_heard = heard.size();
                }
                heard.insert(heard.end(), buffer, buffer + device_buffer);
                for (std::size_t k = 0; k < device_buffer; ++k) {
                    heard_real.push_back(next_pull + static_cast<std::int64_t>(k) * period /
                                                         static_cast<std::int64_t>(device_buffer));
                }
            }
            next_pull += period * (burst - 1);
            if (!restarts.empty() && ++pulls_since_restart == 2) next_pull += restart_wait;
            if (restarts.empty() && ++pulls_since_restart == start_wait_after) next_pull += start_wait;
            if (close_after > 0 && stream.silent_samples() >= close_after) closed = stream.suspend(close_after);
        }
        real = std::max(real, until);
    }

    void wait(double seconds) {
        const machine::Counts end = system->machine.now() + static_cast<machine::Counts>(seconds * machine::timer_hz);
        system->machine.wait_until([&] { return system->machine.now() >= end; });
    }

    // Tones for about `seconds`: a falling sweep of short tones, as the game plays them.
    void play(double seconds) {
        const machine::Counts end = system->machine.now() + static_cast<machine::Counts>(seconds * machine::timer_hz);
        for (int i = 0; system->machine.now() < end; ++i) {
            play_tone(system, static_cast<std::int16_t>(900 - 13 * (i % 50)), 0.5f);
        }
        system->machine.wait_until([&] { return !tones_active(system); });
    }

    // The first tone from emulated time `from` on, as heard: when the first
    // sound from `heard` index `after` on that was pulled at `real_from` or
    // later was pulled (ns), and the tone's own emulated time.
    struct ToneHeard {
        std::int64_t pulled = 0;
        machine::Counts time = 0;
    };
    std::optional<ToneHeard> first_tone_heard(machine::Counts from, std::size_t after, std::int64_t real_from) {
        const auto& changes = system->machine.speaker.changes;
        const auto change =
            std::find_if(changes.begin(), changes.end(), [&](const auto& c) { return c.time >= from && c.on; });
        std::size_t i = after;
        while (i < heard.size() && (heard_real[i] < real_from || heard[i] == 0)) ++i;
        EXPECT_LT(i, heard.size());
        EXPECT_NE(change, changes.end());
        if (i == heard.size() || change == changes.end()) return std::nullopt;
        return ToneHeard{heard_real[i], change->time};
    }

    // How long after the machine reached it the first tone from emulated
    // time `from` (reached at real time `real_from`) on is heard.
    std::int64_t heard_late(machine::Counts from, std::int64_t real_from) {
        const auto tone = first_tone_heard(from, 0, real_from);
        if (!tone) return 0;
        return tone->pulled - real_from - (tone->time - from) * 1'000'000'000 / machine::timer_hz;
    }

    // When the first tone from emulated time `from` on is heard, from
    // `heard` index `after` on, against that tone's own emulated time (ns):
    // the same before and after a reopening if the sound kept its time.
    std::int64_t heard_offset(machine::Counts from, std::size_t after) {
        const auto tone = first_tone_heard(from, after, std::numeric_limits<std::int64_t>::min());
        if (!tone) return 0;
        return tone->pulled - tone->time * 1'000'000'000 / machine::timer_hz;
    }

    // What a renderer that sees the whole timeline at once gives from the
    // stream's first sample; it is heard from `start_heard` on.
    std::vector<std::int16_t> reference() {
        EXPECT_TRUE(start.has_value());
        AudioRenderer renderer({}, start.value_or(0));
        std::vector<std::int16_t> samples;
        renderer.render(system->machine.speaker.changes, system->machine.now(), samples);
        return samples;
    }
};

TEST(AudioStream, TheDeviceHearsTheTimelineExactlyWithoutGapsAtASmallLatency) {
    Session session;
    session.play(3.0);
    const AudioStream::Stats stats = session.stream.stats();
    EXPECT_EQ(stats.gaps, 0);
    EXPECT_EQ(stats.dropped_samples, 0);
    EXPECT_GT(stats.pulls, 500);
    EXPECT_LE(stats.latency_max_ms, 30.0);
    EXPECT_GE(stats.latency_mean_ms, 5.0);
    EXPECT_NEAR(stats.longest_pull_interval_ms, 5.33, 0.01);
    EXPECT_GT(stats.settled_latency_max_ms, 5.0);
    EXPECT_LE(stats.settled_latency_max_ms, stats.latency_max_ms);
    // The device's first pull fills its buffer; the sound starts with the next.
    EXPECT_EQ(session.start_heard, device_buffer);
    EXPECT_TRUE(std::all_of(session.heard.begin(), session.heard.begin() + device_buffer,
                            [](std::int16_t sample) { return sample == 0; }));
    const std::vector<std::int16_t> expected = session.reference();
    ASSERT_GT(expected.size(), 2u * audio_sample_rate);
    const std::size_t compared = std::min(session.heard.size() - session.start_heard, expected.size());
    EXPECT_GT(compared, 2u * audio_sample_rate);
    EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(compared),
                           session.heard.begin() + static_cast<std::ptrdiff_t>(session.start_heard)));
}

TEST(AudioStream, AStalledMachineCountsGapsAndTheSoundResumesWhereItStopped) {
    Session session;
    session.stall_at = machine::timer_hz;  // 1 s in, the machine thread loses 30 ms
    session.stall = 30 * ms;
    session.play(3.0);
    const AudioStream::Stats stats = session.stream.stats();
    EXPECT_GE(stats.gaps, 1);
    EXPECT_LE(stats.gaps, 8);
    // The last second heard is the timeline's, only later by the length of the hold.
    const std::vector<std::int16_t> expected = session.reference();
    const std::size_t tail = audio_sample_rate;
    const auto heard_end = session.heard.end() - audio_sample_rate / 10;
    bool found = false;
    for (std::size_t shift = 1; shift < 4800 && !found; ++shift) {
        const std::size_t end = static_cast<std::size_t>(heard_end - session.heard.begin()) - shift;
        found = end <= expected.size() && std::equal(heard_end - static_cast<std::ptrdiff_t>(tail), heard_end,
                                                      expected.begin() + static_cast<std::ptrdiff_t>(end - tail));
    }
    EXPECT_TRUE(found);
}

TEST(AudioStream, AfterADeviceStallTheBacklogIsDroppedNotPlayedLate) {
    Session session;
    session.play(0.5);
    session.device_stalled = true;  // no pulls: the machine goes on by its last anchor
    const std::int64_t last_pull = session.next_pull - pull_period;
    session.play(0.5);
    const std::int64_t next_pull = session.next_pull;
    session.device_stalled = false;
    session.play(0.5);
    EXPECT_GT(session.stream.stats().dropped_samples, 0);
    // The stall shows as the longest time between two pulls.
    EXPECT_NEAR(session.stream.stats().longest_pull_interval_ms, static_cast<double>(next_pull - last_pull) / 1e6, 0.01);
    EXPECT_GT(session.stream.stats().longest_pull_interval_ms, 500.0);
}

TEST(AudioStream, AServerThatStartsWithLargeBuffersRaisesOnlyTheStartsLatency) {
    Session session;
    session.burst = 4;  // PipeWire's default quantum before it takes the stream's
    session.play(0.3);
    session.burst = 1;
    session.play(1.5);
    const AudioStream::Stats stats = session.stream.stats();
    EXPECT_GT(stats.latency_max_ms, 30.0);
    EXPECT_LT(stats.latency_max_real, device_settle_nanoseconds);
    EXPECT_LE(stats.settled_latency_max_ms, 30.0);
}

TEST(AudioStream, ADeviceSlowToStartSkipsTheSilenceMeanwhileAndHoldsNeitherSoundNorClockBack) {
    struct StartCase {
        const char* server;
        std::int64_t first_pull, wait;
        int wait_after;  // pulls
    };
    const StartCase cases[] = {
        {"pipewire-pulse", 0, 42 * ms, 1},  // waits after the stream's first buffer...
        {"pipewire-pulse, later", 0, 42 * ms, 2},  // ...or its second
        {"a fresh PulseAudio", 925 * ms, 0, 1},  // its first stream's first pull
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.server);
        Session session;
        session.follow = true;
        session.next_pull = c.first_pull;
        session.start_wait = c.wait;
        session.start_wait_after = c.wait_after;
        session.wait(1.5);  // silent, as the game starts
        const machine::Counts tones = session.system->machine.now();
        const std::int64_t tones_real = session.real;
        session.play(0.5);
        session.wait(0.1);
        const AudioStream::Stats stats = session.stream.stats();
        EXPECT_EQ(stats.gaps, 0);
        EXPECT_EQ(stats.dropped_samples, 0);
        EXPECT_LE(stats.latency_max_ms, 30.0);
        // The game's clock was not held back by the wait (the device's clock
        // may take it a little ahead, by the stream's margin).
        const std::int64_t behind = tones_real - tones * 1'000'000'000 / machine::timer_hz;
        EXPECT_LE(behind, 2 * ms);
        EXPECT_GE(behind, -15 * ms);
        // The sound starts with the steady pulls, in time with the machine.
        ASSERT_TRUE(session.start.has_value());
        EXPECT_GT(*session.start, machine::counts_from_nanoseconds(c.first_pull) - AudioStream::pre_roll -
                                      machine::timer_hz / 100);
        // The tones whole (silence before them may have been skipped).
        const std::vector<std::int16_t> expected = session.reference();
        const auto loud = [](std::int16_t sample) { return sample != 0; };
        const auto expected_tones = std::find_if(expected.begin(), expected.end(), loud);
        const auto heard_tones = std::find_if(session.heard.begin(), session.heard.end(), loud);
        const auto compared = std::min(expected.end() - expected_tones, session.heard.end() - heard_tones);
        EXPECT_GT(compared, audio_sample_rate / 2);
        EXPECT_TRUE(std::equal(expected_tones, expected_tones + compared, heard_tones));
    }
}

TEST(AudioStream, ADeviceThatLosesTimeDoesNotHoldTheClockBackAndTheSilencesTakeItBack) {
    // The jitter the stream leaves in the device's clock: none where the
    // device lost time (all of it is left out, not only what is beyond the
    // jitter, or the clock fell behind by that each time).
    const std::int64_t jitter = AudioStream::lost_tolerance_samples * 1'000'000'000 / audio_sample_rate + 3 * ms;
    struct LateCase {
        const char* device;
        std::int64_t late_by;
        bool made_up;
        std::int64_t tolerance;
    };
    const LateCase cases[] = {
        {"a server that skips a cycle now and then", pull_period, false, 2 * ms},
        {"pulls that come late and are made up at once", 4 * ms, true, jitter},
    };
    for (const LateCase& c : cases) {
        SCOPED_TRACE(c.device);
        Session session;
        session.follow = true;
        session.play(0.3);
        session.wait(0.5);  // the device has settled
        const machine::Counts first = session.system->machine.now();
        const std::int64_t first_real = session.real;
        session.play(0.3);
        session.late_every = 37;  // every 0.2 s
        session.late_by = c.late_by;
        session.late_made_up = c.made_up;
        for (int i = 0; i < 8; ++i) {
            session.wait(0.2);
            session.play(0.3);
        }
        session.late_every = 0;
        session.wait(0.3);
        const machine::Counts last = session.system->machine.now();
        const std::int64_t last_real = session.real;
        session.play(0.3);
        session.wait(0.1);
        const AudioStream::Stats stats = session.stream.stats();
        EXPECT_EQ(stats.gaps, 0);
        EXPECT_EQ(stats.dropped_samples, 0);
        // The game's clock went on as it was...
        const std::int64_t behind = last_real - first_real - (last - first) * 1'000'000'000 / machine::timer_hz;
        EXPECT_NEAR(behind, 0, static_cast<double>(c.tolerance));
        // ...and the last tones are heard as late as the first ones.
        EXPECT_NEAR(session.heard_late(last, last_real), session.heard_late(first, first_real),
                    static_cast<double>(c.tolerance));
        if (c.made_up) {
            EXPECT_EQ(stats.device_lost_samples, 0);
            EXPECT_EQ(stats.skipped_silence_samples, 0);
        } else {
            // About 21 cycles lost, each taken back in a silence.
            const double lost = 21.0 * device_buffer;
            EXPECT_NEAR(static_cast<double>(stats.device_lost_samples), lost, 3.0 * device_buffer);
            EXPECT_NEAR(static_cast<double>(stats.skipped_silence_samples), lost, 3.0 * device_buffer);
        }
    }
}

TEST(AudioStream, ClosedForSilenceItStartsAgainJustBeforeTheNextToneAndLosesNothing) {
    Session session;
    session.close_after = audio_sample_rate / 2;
    session.open_delay = 3 * ms;
    session.play(0.5);
    session.wait(1.5);
    const machine::Counts second_tones = session.system->machine.now();
    session.play(0.5);
    session.wait(0.1);
    ASSERT_EQ(session.restarts.size(), 1u);
    const AudioStream::Stats stats = session.stream.stats();
    EXPECT_EQ(stats.resumes, 1);
    EXPECT_EQ(stats.gaps, 0);
    EXPECT_EQ(stats.dropped_samples, 0);
    // The pre-roll, the device's opening and its first pull (silence), and the pull that takes it.
    EXPECT_LE(stats.resume_latency_max_ms, 16.0 + 3.0 + 5.4 + 5.4 + 1.0);
    const auto& changes = session.system->machine.speaker.changes;
    const auto first = std::find_if(changes.begin(), changes.end(), [&](const auto& c) { return c.time >= second_tones; });
    ASSERT_NE(first, changes.end());
    // Up to the close, the timeline as it is.
    const std::size_t closed = session.restarts[0];
    const std::vector<std::int16_t> before = session.reference();
    ASSERT_GE(before.size(), closed - session.start_heard);
    EXPECT_TRUE(std::equal(session.heard.begin() + static_cast<std::ptrdiff_t>(session.start_heard),
                           session.heard.begin() + static_cast<std::ptrdiff_t>(closed), before.begin()));
    // The reopened device's first pull fills its buffer with silence.
    const std::size_t restart = closed + device_buffer;
    EXPECT_TRUE(std::all_of(session.heard.begin() + static_cast<std::ptrdiff_t>(closed),
                            session.heard.begin() + static_cast<std::ptrdiff_t>(restart),
                            [](std::int16_t sample) { return sample == 0; }));
    // From the restart, the second tones whole, from just before their first change.
    const machine::Counts origin = session.stream.first_sample_time();
    EXPECT_LE(origin, first->time - AudioStream::resume_lead);
    EXPECT_GE(origin, first->time - AudioStream::resume_reach);
    AudioRenderer renderer({}, origin);
    std::vector<std::int16_t> after;
    renderer.render(std::span(first, changes.end()), session.system->machine.now(), after);
    const std::size_t compared = std::min(session.heard.size() - restart, after.size());
    EXPECT_GT(compared, static_cast<std::size_t>(audio_sample_rate / 2));
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(compared),
                           session.heard.begin() + static_cast<std::ptrdiff_t>(restart)));
    // Silence until the first change, then the tone at once.
    const auto tone_start = static_cast<std::ptrdiff_t>((first->time - origin) * audio_sample_rate / machine::timer_hz);
    const auto loud = [](std::int16_t sample) { return sample != 0; };
    EXPECT_FALSE(std::any_of(after.begin(), after.begin() + tone_start - AudioRenderer::step_taps, loud));
    EXPECT_TRUE(std::any_of(after.begin() + tone_start, after.begin() + tone_start + audio_sample_rate / 1000, loud));
}

TEST(AudioStream, ADeviceSlowToReopenPlaysTheToneWholeLateThenTheNextSilenceTakesTheLatenessBack) {
    Session session;
    session.close_after = audio_sample_rate / 2;
    session.open_delay = 60 * ms;  // as SDL's pipewire driver takes
    const machine::Counts first = session.system->machine.now();
    const std::int64_t first_real = session.real;
    session.play(0.3);
    session.wait(1.5);
    const machine::Counts second = session.system->machine.now();
    const std::int64_t second_real = session.real;
    session.play(0.3);
    session.wait(0.3);
    const machine::Counts third = session.system->machine.now();
    const std::int64_t third_real = session.real;
    session.play(0.3);
    session.wait(0.1);
    ASSERT_EQ(session.restarts.size(), 1u);
    const AudioStream::Stats stats = session.stream.stats();
    EXPECT_EQ(stats.gaps, 0);
    EXPECT_EQ(stats.dropped_samples, 0);
    // The tone after the reopening is late by about the device's start...
    const std::int64_t on_time = session.heard_late(first, first_real);
    EXPECT_GT(session.heard_late(second, second_real) - on_time, 40 * ms);
    // ...and the silence after it takes that back: the next tone is on time
    // again, and the game's clock did not wait for the device.
    EXPECT_NEAR(session.heard_late(third, third_real) - on_time, 0, 3 * ms);
    const auto behind = [&](machine::Counts at, std::int64_t real) {
        return real - first_real - (at - first) * 1'000'000'000 / machine::timer_hz;
    };
    EXPECT_NEAR(behind(third, third_real), behind(second, second_real), 3 * ms);
    EXPECT_GT(stats.skipped_silence_samples, audio_sample_rate * 40 / 1000);
    const std::size_t restart = session.restarts[0] + device_buffer;
    // From the restart, the second tones whole, from just before their first change.
    const auto& changes = session.system->machine.speaker.changes;
    const auto tones = std::find_if(changes.begin(), changes.end(), [&](const auto& c) { return c.time >= second; });
    const auto next = std::find_if(changes.begin(), changes.end(), [&](const auto& c) { return c.time >= third; });
    AudioRenderer renderer({}, session.stream.first_sample_time());
    std::vector<std::int16_t> after;
    renderer.render(std::span(tones, next), (next - 1)->time + machine::timer_hz / 100, after);
    ASSERT_GT(session.heard.size(), restart + after.size());
    const auto differs = std::mismatch(after.begin(), after.end(), session.heard.begin() + static_cast<std::ptrdiff_t>(restart));
    EXPECT_EQ(differs.first - after.begin(), static_cast<std::ptrdiff_t>(after.size()));
}

TEST(AudioStream, ADeviceReopenedAheadOfTheToneKeepsItsTimeAsIfItHadNeverClosed) {
    // Straight away, with a wait of 42 ms after its start that it never
    // makes up, and with pulls that come 3 ms late now and then and are made
    // up at once (jitter, nothing to take back).
    struct ReopenCase {
        std::int64_t wait;
        bool jitter;
    };
    for (const ReopenCase c : {ReopenCase{0, false}, ReopenCase{42 * ms, false}, ReopenCase{0, true}}) {
        SCOPED_TRACE(c.wait);
        SCOPED_TRACE(c.jitter);
        const std::int64_t wait = c.wait;
        Session session;
        session.close_after = audio_sample_rate / 2;
        session.open_delay = 60 * ms;
        session.restart_wait = wait;
        if (c.jitter) {
            session.late_every = 7;
            session.late_by = 3 * ms;
            session.late_made_up = true;
        }
        const machine::Counts first = session.system->machine.now();
        const std::int64_t first_real = session.real;
        session.play(0.3);
        session.wait(1.5);
        ASSERT_TRUE(session.closed);
        // Opened as a key is pressed, 0.2 s before the tone.
        session.reopen_at = session.real;
        session.wait(0.2);
        const machine::Counts second = session.system->machine.now();
        const std::int64_t second_real = session.real;
        session.play(0.3);
        session.wait(0.1);
        ASSERT_EQ(session.restarts.size(), 1u);
        const AudioStream::Stats stats = session.stream.stats();
        EXPECT_EQ(stats.gaps, 0);
        EXPECT_EQ(stats.dropped_samples, 0);
        // The wait is taken back in the silence before the tone...
        EXPECT_NEAR(static_cast<double>(stats.skipped_silence_samples),
                    static_cast<double>(wait * audio_sample_rate / 1'000'000'000), audio_sample_rate / 1000.0);
        // ...which is heard as late as a tone of the device before its close
        // (give or take how far the machine ran ahead when it was handed
        // over), and the game's clock went on as it was.
        // (a pull late by jitter hears it that much later).
        EXPECT_NEAR(session.heard_late(second, second_real), session.heard_late(first, first_real),
                    static_cast<double>(pace_slack_nanoseconds + session.late_by));
        const std::int64_t behind = session.real - first_real -
                                    (session.system->machine.now() - first) * 1'000'000'000 / machine::timer_hz;
        EXPECT_NEAR(behind, 0, 4 * ms);
        // The first tone's own figure: the steady latency (the margin, the slack and a pull).
        EXPECT_GT(stats.resume_latency_max_ms, 10.0);
        EXPECT_LT(stats.resume_latency_max_ms, 30.0);
    }
}

TEST(AudioStream, AReopenedDeviceWhosePullsLieByTheirJitterIsPutBackOnTheTimeBeforeItsClose) {
    // The first pull that plays comes 3 ms late and the ones after on their
    // time (the sound would run 3 ms early); the device waits 1.5 ms after it
    // and keeps that (too short to count as a wait: 1.5 ms late); neither;
    // and a device 4 % fast, which draws ahead all along (kept fed, no
    // sound held back for it).
    struct PhaseCase {
        std::int64_t first_pull_late, wait;
        bool fast;
    };
    for (const PhaseCase c : {PhaseCase{3 * ms, 0, false}, PhaseCase{0, 3 * ms / 2, false}, PhaseCase{0, 0, false},
                              PhaseCase{0, 0, true}}) {
        SCOPED_TRACE(c.first_pull_late);
        SCOPED_TRACE(c.wait);
        SCOPED_TRACE(c.fast);
        Session session;
        if (c.fast) session.period = pull_period * 100 / 104;
        session.close_after = audio_sample_rate;
        session.restart_pull_late = c.first_pull_late;
        session.restart_wait = c.wait;
        const machine::Counts first = session.system->machine.now();
        session.play(0.3);
        session.wait(2.5);
        ASSERT_TRUE(session.closed);
        // Opened as a key is pressed, 0.8 s before the tone: settled by then.
        session.reopen_at = session.real;
        session.wait(0.8);
        const machine::Counts second = session.system->machine.now();
        session.play(0.3);
        session.wait(0.1);
        ASSERT_EQ(session.restarts.size(), 1u);
        const AudioStream::Stats stats = session.stream.stats();
        EXPECT_EQ(stats.gaps, 0);
        EXPECT_EQ(stats.dropped_samples, 0);
        if (c.fast) continue;
        // Heard to the sample (21 us) where it would be had the device never closed.
        EXPECT_NEAR(session.heard_offset(second, session.restarts[0]), session.heard_offset(first, 0), 21'000);
    }
}

TEST(AudioStream, TheSoundsLatencyLeavesOutTheSilenceOfAStartBehindAMachineThatRanAhead) {
    Session session;
    session.close_after = audio_sample_rate / 2;
    session.closed_slack = 30 * ms;
    session.play(0.3);
    session.wait(1.5);
    ASSERT_TRUE(session.closed);
    // Opened as a key is pressed, 0.3 s before the tone.
    session.reopen_at = session.real;
    session.wait(0.3);
    session.play(0.3);
    session.wait(0.1);
    ASSERT_EQ(session.restarts.size(), 1u);
    const AudioStream::Stats stats = session.stream.stats();
    EXPECT_EQ(stats.gaps, 0);
    // The start's first pulls: silence, behind the machine's 30 ms run-ahead.
    EXPECT_GT(stats.latency_max_ms, 40.0);
    // The tones: the steady latency (the margin, the slack and a pull).
    EXPECT_GT(stats.sound_latency_max_ms, 10.0);
    EXPECT_LE(stats.sound_latency_max_ms, 30.0);
    EXPECT_GT(stats.sound_latency_mean_ms, 5.0);
    EXPECT_LE(stats.sound_latency_mean_ms, stats.sound_latency_max_ms);
    EXPECT_GT(stats.sound_latency_max_real, 0);
}

TEST(AudioStream, ASuspendIsRefusedBeforeEnoughSilenceAndWhenAChangeWaits) {
    Session session;
    session.play(0.2);
    session.wait(0.5);
    EXPECT_FALSE(session.stream.suspend(audio_sample_rate));  // 0.5 s of silence is not 1 s
    EXPECT_GT(session.stream.silent_samples(), audio_sample_rate / 5);
    play_tone(session.system, 400, 1);  // handed over at the next sync, not yet pulled
    session.device_stalled = true;
    session.system->machine.wait_until([&] { return !session.system->machine.speaker.changes.empty() &&
                                                    session.system->machine.speaker.changes.back().on; });
    session.system->machine.wait_until([&] { return session.system->machine.now() % (machine::timer_hz / 100) == 0; });
    EXPECT_FALSE(session.stream.suspend(audio_sample_rate / 5));
    session.device_stalled = false;
    session.wait(0.1);  // the tone was heard: silence counts afresh from its end
    EXPECT_LT(session.stream.silent_samples(), audio_sample_rate / 10);
}

}  // namespace
}  // namespace karomix::host
