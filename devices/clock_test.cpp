#include "devices/clock.h"

#include <gtest/gtest.h>

#include <cmath>

#include "context/system.h"
#include "devices/keys.h"
#include "machine/host_keys.h"

namespace karomix {
namespace {

using machine::HostKey;
using machine::Counts;
using machine::clock_tick_counts;
using machine::timer_hz;

std::int64_t hundredths_of(int hour, int minute, int second, int hundredths) {
    return ((hour * 60 + minute) * 60 + second) * 100 + hundredths;
}

HeadlessSystem system_at(std::int64_t hundredths) {
    machine::Config config;
    config.clock_start_hundredths = hundredths;
    return make_headless_system(config);
}

void press(machine::Machine& m, machine::HostKey key) {
    machine::host_key_down(m, key);
    machine::host_key_up(m, key);
}

// Runs the machine up to just after the next clock tick.
void align_to_tick(machine::Machine& m) {
    const auto tick = m.dos.tick_count;
    m.wait_until([&] { return m.dos.tick_count != tick; });
}

TEST(ClockSeconds, DividesTheHundredthsAndRoundsToSingle) {
    struct Case {
        std::int64_t start;
        float seconds;
    };
    const Case cases[] = {
        {hundredths_of(13, 45, 30, 55), 49530.55078125f},
        {hundredths_of(23, 59, 59, 99), 86399.9921875f},
        {hundredths_of(12, 0, 0, 0), 43200.0f},
        {hundredths_of(0, 0, 0, 1), 0.00999999977648258209228515625f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        auto sys = system_at(c.start);
        EXPECT_EQ(clock_seconds(sys), c.seconds);
    }
}

TEST(ClockSeconds, MovesInClockTicksAtTheTimersRate) {
    auto sys = system_at(hundredths_of(13, 45, 30, 55));
    machine::Machine& m = sys->machine;
    float last = clock_seconds(sys);
    const float first = last;
    for (int tick = 0; tick < 200; ++tick) {
        align_to_tick(m);
        const float now = clock_seconds(sys);
        const long step = std::lround((now - last) * 100.0f);
        EXPECT_TRUE(step == 5 || step == 6) << "step of " << step << " hundredths at tick " << tick;
        last = now;
    }
    // 200 ticks are 10.985 s.
    EXPECT_NEAR(last - first, 200.0 * clock_tick_counts / timer_hz, 0.01);
    m.wait_until([&] { return m.now() >= 3600 * timer_hz - timer_hz; });
    EXPECT_NEAR(clock_seconds(sys) - first, static_cast<double>(m.now()) / timer_hz, 0.06);
}

TEST(ClockSeconds, StartsAgainFromZeroAtMidnight) {
    auto sys = system_at(hundredths_of(23, 59, 59, 99));
    align_to_tick(sys->machine);
    const float after = clock_seconds(sys);
    EXPECT_LT(after, 0.07f);
    align_to_tick(sys->machine);
    EXPECT_GT(clock_seconds(sys), after);
}

TEST(ClockSeconds, CountsTheRolloverAtTheTickOfMidnight) {
    const std::int64_t starts[] = {hundredths_of(23, 0, 0, 0), hundredths_of(23, 59, 50, 0),
                                   hundredths_of(23, 59, 59, 90)};
    for (const std::int64_t start : starts) {
        SCOPED_TRACE(start);
        auto sys = system_at(start);
        machine::Machine& m = sys->machine;
        m.wait_until([&] { return m.dos.tick_count == machine::ticks_per_day - 1; });
        const float last = clock_seconds(sys);
        EXPECT_GT(last, 86399.9f);
        EXPECT_LT(last, 86400.0f);
        m.wait_until([&] { return m.dos.tick_count == 0; });
        EXPECT_EQ(clock_seconds(sys), 0.0f);
        align_to_tick(m);
        EXPECT_EQ(clock_seconds(sys), static_cast<float>(5 / 100.0L));
    }
}

struct PauseCase {
    std::int32_t seconds;
    std::uint32_t ticks;
};

TEST(Pause, LastsItsNumberOfClockTicks) {
    const PauseCase cases[] = {{1, 18}, {2, 36}, {3, 55}, {4, 73}, {5, 91}, {8, 146}, {9, 164}, {10, 182}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        auto sys = make_headless_system();
        machine::Machine& m = sys->machine;
        align_to_tick(m);
        m.spend(machine::Cost::call, 100);  // somewhere inside a tick
        const auto ticks = m.dos.tick_count;
        const Counts start = m.now();
        pause(sys, c.seconds);
        EXPECT_EQ(m.dos.tick_count - ticks, c.ticks);
        EXPECT_GT(m.now() - start, static_cast<Counts>(c.ticks - 1) * clock_tick_counts);
        EXPECT_LE(m.now() - start, static_cast<Counts>(c.ticks) * clock_tick_counts);
        EXPECT_FALSE(sys->keys.pause_running.load());
        EXPECT_FALSE(sys->keys.timeout_active.load());
    }
}

TEST(Pause, EndsAtOnceOnAKeyThatStaysInTheBuffer) {
    auto sys = make_headless_system();
    machine::Machine& m = sys->machine;
    const Counts at = m.now() + timer_hz / 2;
    m.schedule(at, [](machine::Machine& mm) { press(mm, HostKey::a); });
    pause(sys, 8);
    EXPECT_EQ(m.now(), at);
    EXPECT_TRUE(sys->keys.keyboard_interception_installed);  // installed by the pause itself
    EXPECT_EQ(poll_key(sys), "a");
}

TEST(Pause, EndsOnShiftAloneWithNothingInTheBuffer) {
    auto sys = make_headless_system();
    machine::Machine& m = sys->machine;
    install_keyboard_interception(sys);
    const Counts at = m.now() + timer_hz;
    m.schedule(at, [](machine::Machine& mm) { machine::host_key_down(mm, HostKey::rshift); });
    pause(sys, 3);
    EXPECT_EQ(m.now(), at);
    EXPECT_EQ(poll_key(sys), "");
}

TEST(Pause, KeysTypedBeforeItAndReleasesDoNotShortenIt) {
    auto sys = make_headless_system();
    machine::Machine& m = sys->machine;
    install_keyboard_interception(sys);
    press(m, HostKey::a);
    machine::host_key_down(m, HostKey::b);
    m.schedule(m.now() + timer_hz / 2, [](machine::Machine& mm) { machine::host_key_up(mm, HostKey::b); });
    const auto ticks = m.dos.tick_count;
    pause(sys, 2);
    EXPECT_EQ(m.dos.tick_count - ticks, 36u);
    EXPECT_EQ(poll_key(sys), "a");
    EXPECT_EQ(poll_key(sys), "b");
}

TEST(Pause, AKeyHeldWhenItStartsEndsItAtTheNextRepeat) {
    auto sys = make_headless_system();
    machine::Machine& m = sys->machine;
    machine::host_key_down(m, HostKey::c);
    const Counts repeat = m.now() + timer_hz / 2;
    m.schedule(repeat, [](machine::Machine& mm) { machine::host_key_down(mm, HostKey::c); });
    pause(sys, 8);
    EXPECT_EQ(m.now(), repeat);
}

TEST(Pause, WithoutATimeLimitWaitsForAKey) {
    const std::int32_t unlimited[] = {0, -1, -2'147'483'647 - 1, 131'072, 2'147'483'647};
    for (const std::int32_t seconds : unlimited) {
        SCOPED_TRACE(seconds);
        auto sys = make_headless_system();
        machine::Machine& m = sys->machine;
        const Counts at = m.now() + 100 * timer_hz;
        m.schedule(at, [](machine::Machine& mm) { press(mm, HostKey::space); });
        pause(sys, seconds);
        EXPECT_EQ(m.now(), at);
        EXPECT_EQ(poll_key(sys), " ");
    }
    // The longest timed pause has its limit (about 36 hours: a key ends it first here).
    auto sys = make_headless_system();
    machine::Machine& m = sys->machine;
    bool timed = false;
    m.schedule(m.now() + 50 * timer_hz, [&](machine::Machine&) { timed = sys->keys.timeout_active.load(); });
    m.schedule(m.now() + 100 * timer_hz, [](machine::Machine& mm) { press(mm, HostKey::space); });
    pause(sys, 131'071);
    EXPECT_TRUE(timed);
}

TEST(Pause, ClockTickInterceptionChainsAndIsRemoved) {
    auto sys = make_headless_system();
    machine::Machine& m = sys->machine;
    int earlier = 0;
    m.vector(machine::interrupt::clock_tick) = [&](machine::Machine&) { ++earlier; };
    pause(sys, 1);
    EXPECT_EQ(earlier, 18);
    EXPECT_TRUE(sys->keys.clock_tick_interception_installed);
    pause(sys, 1);  // installed once: the earlier handler still sees each tick once
    EXPECT_EQ(earlier, 36);

    remove_clock_tick_interception(sys);
    EXPECT_FALSE(sys->keys.clock_tick_interception_installed);
    sys->keys.ticks_left = 5;
    sys->keys.timeout_active = true;
    align_to_tick(m);
    align_to_tick(m);
    EXPECT_EQ(earlier, 38);
    EXPECT_EQ(sys->keys.ticks_left.load(), 5u);
    remove_clock_tick_interception(sys);  // not installed: nothing changes
    align_to_tick(m);
    EXPECT_EQ(earlier, 39);
}

}  // namespace
}  // namespace karomix
