#include "devices/tones.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "context/system.h"
#include "devices/keys.h"
#include "process/fatal.h"

namespace karomix {
namespace {

using machine::Counts;
using machine::SpeakerChange;
using machine::tone_period_counts;

constexpr Counts period = tone_period_counts;

void wait_idle(System& system) {
    system.machine.wait_until([&] { return !tones_active(system); });
}

// Changes of the speaker from index `from` on.
std::vector<SpeakerChange> changes_since(System& system, std::size_t from = 0) {
    const auto& all = system.machine.speaker.changes;
    return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
}

// The error code a call ends the process with, 0 when it returns.
template <class Call>
ErrorCode error_of(System& system, Call&& call) {
    system.process.output_redirected = true;
    system.machine.dos.standard_output.is_console = false;
    try {
        call();
    } catch (const ProcessExit&) {
        return system.process.error_code;
    }
    return 0;
}

std::uint16_t divisor_of(int frequency) { return static_cast<std::uint16_t>(machine::timer_hz / frequency); }

TEST(PlayTone, TwoCallsWhileIdleReturnAtOnceAndFollowWithoutGap) {
    auto sys = make_headless_system();
    const Counts start = sys->machine.now();
    play_tone(sys, 225, 1);
    play_tone(sys, 255, 1);
    EXPECT_LT(sys->machine.now() - start, period);
    EXPECT_EQ(sys->tones.waiting, 2);
    wait_idle(sys);

    const auto changes = changes_since(sys);
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_TRUE(changes[0].on);
    EXPECT_EQ(changes[0].divisor, 5303);
    EXPECT_LE(changes[0].time - start, 2 * period);  // the first period after switching on
    EXPECT_TRUE(changes[1].on);
    EXPECT_EQ(changes[1].divisor, 4679);
    EXPECT_EQ(changes[1].time - changes[0].time, 33 * period);
    EXPECT_FALSE(changes[2].on);
    EXPECT_EQ(changes[2].time - changes[1].time, 33 * period);
    EXPECT_EQ(sys->tones.waiting, 0);
    EXPECT_EQ(sys->tones.periods_left, 0);
}

TEST(PlayTone, CallDuringAToneReturnsInItsLastPeriodAndFollowsWithoutGap) {
    auto sys = make_headless_system();
    play_tone(sys, 225, 1);
    sys->machine.wait_until([&] { return sys->tones.waiting == 0; });
    ASSERT_EQ(sys->tones.periods_left, 33);
    play_tone(sys, 200, 1);
    const Counts returned = sys->machine.now();
    wait_idle(sys);

    const auto changes = changes_since(sys);
    ASSERT_EQ(changes.size(), 3u);
    const Counts first_end = changes[0].time + 33 * period;
    EXPECT_EQ(changes[1].time, first_end);
    EXPECT_EQ(changes[1].divisor, 5965);
    EXPECT_GT(first_end - returned, 0);
    EXPECT_LE(first_end - returned, period);
}

TEST(PlayTone, SweepOfSixteenShortTonesIsPacedByTheTonesAhead) {
    auto sys = make_headless_system();
    const Counts start = sys->machine.now();
    std::vector<Counts> returned;
    std::vector<int> frequencies;
    for (int f = 135; f <= 255; f += 8) {
        play_tone(sys, static_cast<std::int16_t>(f), 0.1f);
        returned.push_back(sys->machine.now());
        frequencies.push_back(f);
    }
    ASSERT_EQ(frequencies.size(), 16u);
    wait_idle(sys);

    const auto changes = changes_since(sys);
    ASSERT_EQ(changes.size(), 17u);
    const Counts first = changes[0].time;
    for (std::size_t k = 0; k < 16; ++k) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(changes[k].on);
        EXPECT_EQ(changes[k].divisor, divisor_of(frequencies[k]));
        EXPECT_EQ(changes[k].time, first + static_cast<Counts>(3 * k) * period);
        // Call k waits for the last period of tone k - 2.
        if (k >= 2) {
            const Counts end_of_tone_ahead = first + static_cast<Counts>(3 * (k - 1)) * period;
            EXPECT_GT(end_of_tone_ahead - returned[k], 0);
            EXPECT_LE(end_of_tone_ahead - returned[k], period);
        }
    }
    EXPECT_FALSE(changes[16].on);
    EXPECT_EQ(changes[16].time - first, 16 * 3 * period);
    EXPECT_LE(changes[16].time - start, 16 * 3 * period + 2 * period);
}

TEST(PlayTone, DurationZeroSilencesAtOnceAndEmptiesTheQueue) {
    auto sys = make_headless_system();
    play_tone(sys, 225, 1);
    play_tone(sys, 200, 1);
    play_tone(sys, 255, 1);
    ASSERT_TRUE(tones_active(sys));
    play_tone(sys, 225, 0);
    const Counts stopped = sys->machine.now();
    EXPECT_FALSE(tones_active(sys));
    EXPECT_EQ(sys->tones.waiting, 0);
    EXPECT_EQ(sys->tones.periods_left, 0);
    EXPECT_EQ(sys->tones.ring_used, 0);
    const auto& changes = sys->machine.speaker.changes;
    ASSERT_FALSE(changes.empty());
    EXPECT_FALSE(changes.back().on);
    EXPECT_EQ(changes.back().time, stopped);
    // The normal clock tick is back.
    EXPECT_EQ(sys->machine.timer.channel0.divisor, 0);
    auto* handler = sys->machine.vector(machine::interrupt::timer).target<void (*)(machine::Machine&)>();
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(*handler, &machine::bios_timer_interrupt);
    // Nothing more sounds.
    const std::size_t count = changes.size();
    sys->machine.spend(machine::Cost::call, 10'000);
    EXPECT_EQ(sys->machine.speaker.changes.size(), count);
}

TEST(PlayTone, DurationZeroWhileIdleLeavesTheClockTickAlone) {
    auto sys = make_headless_system();
    sys->machine.spend(machine::Cost::call, 100);
    play_tone(sys, 225, 0);
    const auto ticks = sys->machine.dos.tick_count;
    sys->machine.wait_until([&] { return sys->machine.dos.tick_count != ticks; });
    EXPECT_EQ(sys->machine.now(), machine::clock_tick_counts);
    EXPECT_TRUE(sys->machine.speaker.changes.empty());
}

TEST(PlayTone, TooShortToQueueChangesNothingEvenWhileSounding) {
    auto sys = make_headless_system();
    play_tone(sys, 225, 1);
    play_tone(sys, 200, 1);
    sys->machine.wait_until([&] { return sys->tones.waiting == 1; });
    const auto waiting = sys->tones.waiting;
    const auto periods_left = sys->tones.periods_left;
    const auto used = sys->tones.ring_used;
    const Counts before = sys->machine.now();
    play_tone(sys, 5000, 0.02f);  // 22 x 0.02 = 0.44 rounds to 0
    EXPECT_LT(sys->machine.now() - before, period);
    EXPECT_EQ(sys->tones.waiting, waiting);
    EXPECT_EQ(sys->tones.periods_left, periods_left);
    EXPECT_EQ(sys->tones.ring_used, used);
    EXPECT_TRUE(tones_active(sys));
    EXPECT_EQ(sys->machine.speaker.changes.size(), 1u);
}

struct LengthCase {
    float duration;
    Counts periods;  // 0: nothing is queued
};

TEST(PlayTone, LengthIsCPlusHalfCInPeriods) {
    const LengthCase cases[] = {
        {1.0f, 33},     {0.5f, 16},     {0.1f, 3},   {0.03f, 1},  // 22 x 0.03 = 0.66
        {0.02f, 0},     {1985.5f, 65521}, {1986.0f, 65535}, {65535.4f, 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        auto sys = make_headless_system();
        play_tone(sys, 225, c.duration);
        wait_idle(sys);
        const auto changes = changes_since(sys);
        if (c.periods == 0) {
            EXPECT_TRUE(changes.empty());
            continue;
        }
        ASSERT_EQ(changes.size(), 2u);
        EXPECT_EQ(changes[1].time - changes[0].time, c.periods * period);
    }
}

TEST(PlayTone, FrequencyZeroIsAnInaudibleEntryThatKeepsItsTime) {
    auto sys = make_headless_system();
    play_tone(sys, 0, 1);
    play_tone(sys, 225, 1);
    wait_idle(sys);
    const auto changes = changes_since(sys);
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].divisor, 18);
    EXPECT_EQ(changes[1].divisor, 5303);
    EXPECT_EQ(changes[1].time - changes[0].time, 33 * period);
}

TEST(PlayTone, LongestEntryHoldsItsLengthInTheRing) {
    auto sys = make_headless_system();
    play_tone(sys, 200, 65535.4f);
    ASSERT_EQ(sys->tones.ring_used, tone_entry_bytes);
    const std::uint8_t* entry = sys->tones.block.get() + sys->tones.ring_head;
    EXPECT_EQ(entry[0], tone_entry_kind);
    EXPECT_EQ(entry[1] | (entry[2] << 8), 65535);
    EXPECT_EQ(entry[3] | (entry[4] << 8), 5965);
}

TEST(PlayTone, RingEntriesWrapAroundItsEnd) {
    // 192 is no multiple of 5: after enough tones an entry straddles the end.
    auto sys = make_headless_system();
    std::vector<std::uint16_t> expected;
    for (int k = 0; k < 60; ++k) {
        const int frequency = 100 + 10 * k;
        play_tone(sys, static_cast<std::int16_t>(frequency), 0.1f);
        expected.push_back(divisor_of(frequency));
    }
    wait_idle(sys);
    const auto changes = changes_since(sys);
    ASSERT_EQ(changes.size(), 61u);
    for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(changes[k].divisor, expected[k]) << k;
    EXPECT_GT(60 * tone_entry_bytes, tone_ring_bytes);
}

struct ErrorCase {
    const char* what;
    std::int16_t frequency;
    float duration;
    ErrorCode error;
    bool after_the_wait;
};

TEST(PlayTone, FailuresComeInTheirOrder) {
    const ErrorCase cases[] = {
        {"negative duration", 225, -1.0f, error::illegal_function_call, false},
        {"negative before frequency", 20, -0.5f, error::illegal_function_call, false},
        {"2^31 does not fit", 225, 2147483648.0f, error::overflow, false},
        {"NaN does not fit", 225, std::numeric_limits<float>::quiet_NaN(), error::overflow, false},
        {"65535.5 rounds to 65536", 225, 65535.5f, error::illegal_function_call, false},
        {"65536.5 is checked before the frequency", 20, 65536.5f, error::illegal_function_call, false},
        {"36 Hz", 36, 1.0f, error::illegal_function_call, true},
        {"1 Hz", 1, 0.5f, error::illegal_function_call, true},
        {"negative frequency", -200, 1.0f, error::illegal_function_call, true},
        {"36 Hz with duration 0", 36, 0.0f, 0, false},
        {"36 Hz too short to queue", 36, 0.02f, 0, false},
        {"37 Hz", 37, 1.0f, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto sys = make_headless_system();
        // Two tones ahead: a queuing call goes on only in the last period of the first.
        play_tone(sys, 225, 1);
        play_tone(sys, 225, 1);
        const Counts called = sys->machine.now();
        EXPECT_EQ(error_of(sys, [&] { play_tone(sys, c.frequency, c.duration); }), c.error);
        const Counts elapsed = sys->machine.now() - called;
        if (c.after_the_wait) {
            ASSERT_FALSE(sys->machine.speaker.changes.empty());
            const Counts first_start = sys->machine.speaker.changes.front().time;
            EXPECT_GE(sys->machine.now(), first_start + 32 * period);
            EXPECT_LT(sys->machine.now(), first_start + 33 * period);
        } else {
            EXPECT_LT(elapsed, period);
        }
    }
}

TEST(PlayTone, ErrorsStopTheTones) {
    auto sys = make_headless_system();
    play_tone(sys, 225, 1);
    play_tone(sys, 225, 1);
    EXPECT_EQ(error_of(sys, [&] { play_tone(sys, 30, 1); }), error::illegal_function_call);
    EXPECT_FALSE(tones_active(sys));
    EXPECT_FALSE(sys->machine.speaker.on);
}

TEST(ToneTimeBase, ClockTickKeepsItsRateWhileTonesSound) {
    auto sys = make_headless_system();
    std::vector<Counts> ticks;
    sys->machine.vector(machine::interrupt::clock_tick) = [&](machine::Machine& m) { ticks.push_back(m.now()); };
    const Counts end = 10 * machine::timer_hz;
    play_tone(sys, 225, 1);
    const Counts sounding_from = sys->machine.now();
    while (sys->machine.now() < end) play_tone(sys, 255, 1);
    ASSERT_TRUE(tones_active(sys));
    std::vector<Counts> while_sounding;
    for (Counts t : ticks) {
        if (t > sounding_from) while_sounding.push_back(t);
    }
    // 18.2 a second over the 10 seconds.
    ASSERT_GE(while_sounding.size(), 180u);
    for (std::size_t k = 1; k < while_sounding.size(); ++k) {
        EXPECT_EQ(while_sounding[k] - while_sounding[k - 1], machine::clock_tick_counts) << k;
    }
    EXPECT_EQ(sys->machine.timer.channel0.divisor, 2048);
}

TEST(ToneTimeBase, EveryThirtySecondPeriodGoesOnToTheClockTheOthersAreAcknowledged) {
    auto sys = make_headless_system();
    int ticks = 0;
    sys->machine.vector(machine::interrupt::clock_tick) = [&](machine::Machine&) { ++ticks; };
    play_tone(sys, 225, 64);  // 64 x 22 x 1.5 = 2112 periods
    ASSERT_EQ(sys->tones.pass_on_divider, 8);
    wait_idle(sys);
    // 2113 periods ran (the last one found the queue empty), each lowering the
    // divider by 8 from 8: periods 1, 33, ..., 2113 went on to the clock.
    EXPECT_EQ(ticks, 67);
    EXPECT_EQ(sys->tones.pass_on_divider, 0);
}

TEST(ToneTimeBase, SwitchingOffPutsTheNormalTickAndTheSavedHandlerBack) {
    auto sys = make_headless_system();
    int own = 0;
    sys->machine.vector(machine::interrupt::timer) = [&](machine::Machine& m) {
        ++own;
        machine::bios_timer_interrupt(m);
    };
    play_tone(sys, 225, 0.1f);
    EXPECT_EQ(sys->machine.timer.channel0.divisor, 2048);
    wait_idle(sys);
    const int during = own;
    const Counts off = sys->machine.speaker.changes.back().time;
    EXPECT_EQ(sys->machine.timer.channel0.divisor, 0);
    const auto ticks = sys->machine.dos.tick_count;
    sys->machine.wait_until([&] { return sys->machine.dos.tick_count != ticks; });
    EXPECT_EQ(own, during + 1);
    EXPECT_EQ(sys->machine.now() - off, machine::clock_tick_counts);
}

TEST(ToneQueue, ReleasingTheBlockStopsTheTonesFirst) {
    auto sys = make_headless_system();
    ASSERT_TRUE(allocate_tone_queue(sys));
    play_tone(sys, 225, 1);
    release_tone_queue(sys);
    EXPECT_FALSE(tones_active(sys));
    EXPECT_EQ(sys->tones.block, nullptr);
    sys->machine.spend(machine::Cost::call, 10'000);  // no period reads the released ring
    ASSERT_TRUE(allocate_tone_queue(sys));
    play_tone(sys, 200, 0.1f);
    wait_idle(sys);
    EXPECT_EQ(sys->machine.speaker.changes.back().on, false);
}

TEST(SpeakerBeep, SoundsAQuarterSecondAfterTheTonesWithoutAStaleDivisor) {
    auto sys = make_headless_system();
    play_tone(sys, 225, 0.1f);
    wait_idle(sys);
    machine::speaker_beep(sys->machine);
    play_tone(sys, 255, 0.1f);
    wait_idle(sys);
    const auto changes = changes_since(sys);
    ASSERT_EQ(changes.size(), 6u);
    EXPECT_EQ(changes[2].divisor, 1331);
    EXPECT_TRUE(changes[2].on);
    EXPECT_FALSE(changes[3].on);
    EXPECT_EQ(changes[3].time - changes[2].time, machine::timer_hz / 4);
    // The next tone sounds its own divisor from its first change on.
    EXPECT_TRUE(changes[4].on);
    EXPECT_EQ(changes[4].divisor, 4679);
}

}  // namespace
}  // namespace karomix
