#include "host/media/audio_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>
#include <vector>

#include "context/system.h"
#include "devices/tones.h"

namespace karomix::host {
namespace {

using machine::Counts;
using machine::SpeakerChange;
using machine::timer_hz;

constexpr Counts period = machine::tone_period_counts;

double sample_of(Counts time) { return static_cast<double>(time) * audio_sample_rate / timer_hz; }

// Fractional sample positions where the signal rises through zero.
std::vector<double> rising_crossings(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
    std::vector<double> out;
    for (std::size_t n = std::max<std::size_t>(from, 1); n < std::min(to, s.size()); ++n) {
        if (s[n - 1] < 0 && s[n] >= 0) {
            out.push_back(static_cast<double>(n - 1) + static_cast<double>(-s[n - 1]) / (s[n] - s[n - 1]));
        }
    }
    return out;
}

double measured_frequency(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
    const auto crossings = rising_crossings(s, from, to);
    if (crossings.size() < 2) return 0.0;
    return static_cast<double>(crossings.size() - 1) / (crossings.back() - crossings.front()) * audio_sample_rate;
}

// Power of one frequency in a block, by the Goertzel recurrence over a Hann
// window (so that a strong tone nearby does not leak into the measurement).
double goertzel(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to, double frequency) {
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / audio_sample_rate);
    const auto length = static_cast<double>(to - from);
    double a = 0.0, b = 0.0;
    for (std::size_t n = from; n < to; ++n) {
        const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n - from) / length);
        const double c = window * s[n] + coefficient * a - b;
        b = a;
        a = c;
    }
    return a * a + b * b - coefficient * a * b;
}

int peak(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
    int out = 0;
    for (std::size_t n = from; n < to; ++n) out = std::max(out, std::abs(static_cast<int>(s[n])));
    return out;
}

int largest_jump(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
    int out = 0;
    for (std::size_t n = from + 1; n < to; ++n) out = std::max(out, std::abs(s[n] - s[n - 1]));
    return out;
}

// The timeline a real call sequence of the tone generator leaves.
struct Played {
    std::vector<SpeakerChange> changes;
    Counts end = 0;
};

template <class Calls>
Played play(Calls&& calls, double seconds_after = 0.2) {
    auto sys = make_headless_system();
    calls(*sys);
    sys->machine.wait_until([&] { return !tones_active(sys); });
    sys->machine.spend(machine::Cost::call, 1);
    const Counts end = sys->machine.now() + machine::counts_from_seconds(seconds_after);
    sys->machine.schedule(end, [](machine::Machine&) {});
    sys->machine.wait_until([&] { return sys->machine.now() >= end; });
    return {sys->machine.speaker.changes, sys->machine.now()};
}

TEST(AudioRenderer, SilentTimelineGivesZerosForItsWholeLength) {
    const auto samples = render_timeline({}, 3 * timer_hz);
    EXPECT_EQ(samples.size(), 3u * audio_sample_rate);
    EXPECT_EQ(peak(samples, 0, samples.size()), 0);
}

TEST(AudioRenderer, ToneSoundsAtItsPitchAndFallsSilentWhenOff) {
    struct PitchCase {
        std::int16_t frequency;
        float duration;
        double expected_hz;  // 1193180 / divisor
    };
    const PitchCase cases[] = {
        {225, 1.0f, 225.001},   // 56.6 ms
        {440, 18.0f, 440.125},  // about a second
        {90, 4.0f, 90.004},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frequency);
        const Played played = play([&](System& s) { play_tone(s, c.frequency, c.duration); });
        ASSERT_EQ(played.changes.size(), 2u);
        const auto samples = render_timeline(played.changes, played.end);
        const auto on = static_cast<std::size_t>(sample_of(played.changes[0].time));
        const auto off = static_cast<std::size_t>(sample_of(played.changes[1].time));
        // Past the first few milliseconds, where the mean settles.
        const double hz = measured_frequency(samples, on + (off - on) / 4, off);
        EXPECT_NEAR(hz, c.expected_hz, c.expected_hz * 0.002);
        EXPECT_GT(peak(samples, on, off), 5000);
        EXPECT_EQ(peak(samples, 0, on - 16), 0);
        EXPECT_LE(peak(samples, off + audio_sample_rate / 10, samples.size()), 1);
    }
}

TEST(AudioRenderer, HighTonesDoNotFoldBackIntoWhistles) {
    // 4004 Hz: its 11th harmonic (44,044 Hz) would fold to 3956 Hz, its 13th
    // (52,052 Hz) to 4052 Hz, right beside the tone.
    const std::vector<SpeakerChange> changes = {{0, true, 298}};
    const auto samples = render_timeline(changes, timer_hz);
    const double f = static_cast<double>(timer_hz) / 298;
    const double tone = goertzel(samples, 4800, 48000, f);
    for (double alias : {48000 - 11 * f, 13 * f - 48000, 48000 - 9 * f + 0.0}) {
        SCOPED_TRACE(alias);
        const double folded = goertzel(samples, 4800, 48000, alias);
        EXPECT_LT(10.0 * std::log10(folded / tone), -50.0);
    }
}

TEST(AudioRenderer, BackToBackTonesJoinWithoutAClick) {
    const Played played = play([](System& s) {
        for (int f = 135; f <= 255; f += 8) play_tone(s, static_cast<std::int16_t>(f), 0.1f);
        play_tone(s, 225, 1);
        play_tone(s, 255, 1);
    });
    const auto samples = render_timeline(played.changes, played.end);
    ASSERT_EQ(played.changes.size(), 19u);
    const auto first = static_cast<std::size_t>(sample_of(played.changes[0].time));
    const auto last_on = static_cast<std::size_t>(sample_of(played.changes[17].time));
    const auto off = static_cast<std::size_t>(sample_of(played.changes[18].time));
    // The wave's own edge, within the steady 255 Hz tone at the end.
    const int own_edge = largest_jump(samples, last_on + 200, off - 50);
    EXPECT_LE(largest_jump(samples, first + 50, off - 50), own_edge * 21 / 20);
    // The wave goes on across each change: no short half-period. The shortest
    // half-period of the sweep's tones is that of 255 Hz.
    const double shortest_half = audio_sample_rate / 255.0 / 2.0;
    std::vector<double> edges;
    for (std::size_t n = first + 50; n < off - 50; ++n) {
        if ((samples[n - 1] < 0) != (samples[n] < 0)) edges.push_back(static_cast<double>(n));
    }
    ASSERT_GT(edges.size(), 40u);
    for (std::size_t k = 1; k < edges.size(); ++k) {
        EXPECT_GT(edges[k] - edges[k - 1], shortest_half - 3.0) << "at sample " << edges[k];
    }
}

TEST(AudioRenderer, DivisorChangeTakesEffectAtTheNextHalfPeriod) {
    // 1000 counts into the first high half (2652 counts of 5303), the new divisor
    // 4679 waits for that half to end: the wave falls at 2652, not earlier.
    const std::vector<SpeakerChange> changes = {{0, true, 5303}, {1000, true, 4679}, {40000, false, 4679}};
    const auto samples = render_timeline(changes, 60000);
    const double fall = sample_of(2652);
    const double next_rise = sample_of(2652 + 2339);  // the new low half: floor(4679 / 2)
    for (std::size_t n = 20; n < static_cast<std::size_t>(fall) - 20; ++n) EXPECT_GT(samples[n], 0) << n;
    for (auto n = static_cast<std::size_t>(fall) + 20; n < static_cast<std::size_t>(next_rise) - 20; ++n) {
        EXPECT_LT(samples[n], 0) << n;
    }
    EXPECT_GT(samples[static_cast<std::size_t>(next_rise) + 20], 0);
}

TEST(AudioRenderer, InaudibleEntryIsSilentButKeepsItsTime) {
    const Played played = play([](System& s) {
        play_tone(s, 225, 1);
        play_tone(s, 0, 1);
        play_tone(s, 225, 1);
    });
    ASSERT_EQ(played.changes.size(), 4u);
    const auto samples = render_timeline(played.changes, played.end);
    const auto from = static_cast<std::size_t>(sample_of(played.changes[1].time));
    const auto to = static_cast<std::size_t>(sample_of(played.changes[2].time));
    // After the last half-period of 225 Hz (about 107 samples) and the step
    // filter (whose ringing starts 15 samples ahead of a step), only the slow
    // settling of the mean is left: no edges.
    EXPECT_LT(largest_jump(samples, from + 200, to - 16), 20);
    EXPECT_GT(peak(samples, to + 50, to + 500), 5000);
}

TEST(AudioRenderer, RenderingInPiecesGivesTheSameSamplesAsAtOnce) {
    const Played played = play([](System& s) {
        for (int f = 135; f <= 255; f += 8) play_tone(s, static_cast<std::int16_t>(f), 0.1f);
        play_tone(s, 0, 0.5f);
        play_tone(s, 1000, 3);
    });
    const RenderOptions options{80, true};
    const auto whole = render_timeline(played.changes, played.end, options);
    std::mt19937 random(7);
    std::uniform_int_distribution<Counts> piece(1, 3000);
    AudioRenderer renderer(options);
    std::vector<std::int16_t> pieces;
    Counts at = 0;
    while (at < played.end) {
        at = std::min(played.end, at + piece(random));
        // Only the changes the machine had made by then.
        std::size_t known = 0;
        while (known < played.changes.size() && played.changes[known].time < at) ++known;
        renderer.render(std::span(played.changes).first(known), at, pieces);
    }
    renderer.finish(played.changes, played.end, pieces);
    EXPECT_EQ(pieces, whole);
}

TEST(AudioRenderer, DroppingRenderedChangesKeepsTheSamples) {
    const Played played = play([](System& s) {
        for (int f = 135; f <= 255; f += 8) play_tone(s, static_cast<std::int16_t>(f), 0.1f);
        play_tone(s, 1000, 1);
    });
    const RenderOptions options{50, false};
    const auto whole = render_timeline(played.changes, played.end, options);
    AudioRenderer renderer(options);
    std::vector<machine::SpeakerChange> timeline;  // what a long session keeps
    std::vector<std::int16_t> pieces;
    std::size_t known = 0;
    for (Counts at = 0; at < played.end;) {
        at = std::min(played.end, at + 1500);
        while (known < played.changes.size() && played.changes[known].time < at) timeline.push_back(played.changes[known++]);
        renderer.render(timeline, at, pieces);
        const std::size_t done = renderer.changes_rendered();
        timeline.erase(timeline.begin(), timeline.begin() + static_cast<std::ptrdiff_t>(done));
        renderer.forget_changes(done);
    }
    renderer.finish(timeline, played.end, pieces);
    EXPECT_EQ(pieces, whole);
    EXPECT_LT(timeline.size(), 2u);
}

// Tones with gaps from a twentieth of a second to half a minute, divisor
// changes while sounding, an inaudible divisor and divisor 0.
std::vector<SpeakerChange> tones_with_gaps(Counts* end) {
    std::vector<SpeakerChange> changes;
    Counts t = 1000;
    const Counts gaps[] = {timer_hz / 20, timer_hz * 3 / 10, 2 * timer_hz, 30 * timer_hz};
    const std::uint16_t divisors[] = {5303, 1331, 30, 0, 2711};
    for (int round = 0; round < 2; ++round) {
        for (Counts gap : gaps) {
            for (std::uint16_t divisor : divisors) {
                changes.push_back({t, true, divisor});
                t += timer_hz / 10;
                changes.push_back({t, true, static_cast<std::uint16_t>(divisor + 7)});
                t += timer_hz / 7;
                changes.push_back({t, false, static_cast<std::uint16_t>(divisor + 7)});
                t += gap;
            }
        }
    }
    *end = t;
    return changes;
}

std::uint64_t fnv1a(const std::vector<std::int16_t>& samples) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (std::int16_t sample : samples) {
        const auto value = static_cast<std::uint16_t>(sample);
        hash = (hash ^ (value & 0xFF)) * 0x100000001b3ull;
        hash = (hash ^ (value >> 8)) * 0x100000001b3ull;
    }
    return hash;
}

// The captures of old runs stay comparable: these are the samples as the
// renderer gave them when it still worked out every sample of a silence.
TEST(AudioRenderer, SamplesStayTheSameToTheBit) {
    Counts end = 0;
    const auto changes = tones_with_gaps(&end);
    const auto plain = render_timeline(changes, end, {50, false});
    const auto filtered = render_timeline(changes, end, {50, true});
    ASSERT_EQ(plain.size(), 15'994'325u);
    EXPECT_EQ(fnv1a(plain), 0x78d64311ba93eb7eull);
    EXPECT_EQ(fnv1a(filtered), 0xaa5fadad456c97c7ull);
}

// The speaker filter's tail ends in a rounding cycle instead, and is worked
// out to the bit all along.
TEST(AudioRenderer, SilenceIsWrittenInBulkOnceTheHighPassSettles) {
    const std::vector<SpeakerChange> changes = {{1000, true, 2711}, {timer_hz / 2, false, 2711}};
    AudioRenderer renderer({50, false});
    std::vector<std::int16_t> samples;
    renderer.finish(changes, 60 * timer_hz, samples);
    ASSERT_EQ(samples.size(), 60u * audio_sample_rate);
    // The tail of the high-pass takes a couple of seconds to die out to the bit.
    EXPECT_GT(renderer.samples_in_bulk(), 55 * audio_sample_rate);
    EXPECT_EQ(peak(samples, samples.size() - renderer.samples_in_bulk(), samples.size()), 0);
}

TEST(AudioRenderer, OriginStartsTheSoundOfATimelineAlreadyRunning) {
    const std::vector<SpeakerChange> changes = {{0, true, 2711}, {50'000, true, 5303}};
    const Counts origin = 100'000;
    std::vector<std::int16_t> samples;
    AudioRenderer renderer({}, origin);
    renderer.finish(changes, origin + timer_hz / 2, samples);
    EXPECT_EQ(samples.size(), static_cast<std::size_t>(audio_sample_rate / 2));
    EXPECT_NEAR(measured_frequency(samples, 2400, samples.size()), 225.0, 0.5);
}

TEST(AudioRenderer, VolumeScalesAndTheSpeakerFilterShapesTheSound) {
    const std::vector<SpeakerChange> low = {{0, true, 13257}};   // 90 Hz
    const std::vector<SpeakerChange> mid = {{0, true, 1193}};    // 1000 Hz
    auto rms = [](const std::vector<std::int16_t>& s) {
        double sum = 0.0;
        for (std::size_t n = s.size() / 2; n < s.size(); ++n) sum += static_cast<double>(s[n]) * s[n];
        return std::sqrt(sum / static_cast<double>(s.size() / 2));
    };
    const double plain_low = rms(render_timeline(low, timer_hz));
    const double plain_mid = rms(render_timeline(mid, timer_hz));
    EXPECT_NEAR(rms(render_timeline(mid, timer_hz, {100, false})), 2.0 * plain_mid, plain_mid * 0.01);
    EXPECT_EQ(rms(render_timeline(mid, timer_hz, {0, false})), 0.0);
    EXPECT_LT(rms(render_timeline(low, timer_hz, {50, true})), 0.7 * plain_low);
    EXPECT_GT(rms(render_timeline(mid, timer_hz, {50, true})), 0.7 * plain_mid);
}

}  // namespace
}  // namespace karomix::host
