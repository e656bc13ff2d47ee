#include "host/session/pacing.h"

#include <gtest/gtest.h>

namespace karomix::host {
namespace {

using machine::timer_hz;
constexpr std::int64_t ms = 1'000'000;

TEST(Pacing, SleepsUntilRealTimeCatchesUp) {
    const PaceAnchor anchor{0, 5'000 * ms};
    const PaceStep step = pace(anchor, timer_hz / 10, 5'000 * ms + 40 * ms);  // 100 ms emulated, 40 ms real
    EXPECT_EQ(step.sleep_nanoseconds, 60 * ms);
    EXPECT_FALSE(step.lag_dropped);
    EXPECT_EQ(step.anchor.real_nanoseconds, anchor.real_nanoseconds);
}

TEST(Pacing, NoSleepWhileBehindWithinTheLimit) {
    const PaceAnchor anchor{timer_hz, 0};
    const PaceStep step = pace(anchor, timer_hz + timer_hz / 20, 150 * ms);  // 50 ms emulated, 150 ms real
    EXPECT_EQ(step.sleep_nanoseconds, 0);
    EXPECT_FALSE(step.lag_dropped);
    EXPECT_NEAR(step.late_nanoseconds, 100 * ms, 1'000);
    // Ahead of time, the machine is not late.
    EXPECT_EQ(pace(anchor, timer_hz + timer_hz / 20, 40 * ms).late_nanoseconds, 0);
}

TEST(Pacing, DropsALagOverOneTenthOfASecond) {
    const PaceAnchor anchor{0, 0};
    const PaceStep step = pace(anchor, timer_hz, 1'101 * ms);
    EXPECT_TRUE(step.lag_dropped);
    EXPECT_EQ(step.sleep_nanoseconds, 0);
    EXPECT_EQ(step.anchor.emulated, timer_hz);
    EXPECT_EQ(step.anchor.real_nanoseconds, 1'101 * ms);
    // From the new anchor the game is on time again.
    EXPECT_EQ(pace(step.anchor, timer_hz + timer_hz / 1000, 1'101 * ms).sleep_nanoseconds, 999'849);  // 1,193 counts
}

TEST(Pacing, RunsOnWithinTheSlackThenSleepsUntilDue) {
    const PaceAnchor anchor{0, 0};
    const std::int64_t slack = 8 * ms;  // an example; the window uses pace_slack_nanoseconds
    struct Case {
        machine::Counts emulated;
        std::int64_t sleep;
    };
    const Case cases[] = {
        {timer_hz / 1000 * 7, 0},                     // 7 ms ahead: runs on
        {timer_hz / 125, 0},                          // just under the slack: runs on
        {timer_hz / 100, 9'999'329},                 // 10 ms ahead (11,931 counts): sleeps it all, not the excess
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.emulated);
        EXPECT_EQ(pace(anchor, c.emulated, 0, slack).sleep_nanoseconds, c.sleep);
    }
}

TEST(Pacing, AnHourOfMillisecondStepsDoesNotDrift) {
    const PaceAnchor anchor{0, 0};
    const machine::Counts hour = 3600 * timer_hz;
    EXPECT_EQ(pace(anchor, hour, 0).sleep_nanoseconds, 3600'000 * ms);
    // One count is about 838 ns; the anchor measure truncates within one nanosecond.
    const PaceStep odd = pace(anchor, hour + 1, 3600'000 * ms);
    EXPECT_EQ(odd.sleep_nanoseconds, 838);
}

// The anchor's real time for emulated time `at`, as pace() counts it.
std::int64_t due(const PaceAnchor& anchor, machine::Counts at) {
    return anchor.real_nanoseconds + pace(anchor, at, anchor.real_nanoseconds).sleep_nanoseconds;
}

TEST(FollowDevice, WithoutADeviceTheHostClockRunsFromTheFirstSync) {
    DeviceFollow clock;
    const PaceAnchor first = follow_device(clock, std::nullopt, 5 * timer_hz, 7'000 * ms);
    EXPECT_EQ(first.emulated, 5 * timer_hz);
    EXPECT_EQ(first.real_nanoseconds, 7'000 * ms);
    const PaceAnchor later = follow_device(clock, std::nullopt, 6 * timer_hz, 8'000 * ms);
    EXPECT_EQ(later.emulated, first.emulated);
    EXPECT_EQ(later.real_nanoseconds, first.real_nanoseconds);
    EXPECT_FALSE(clock.stalled);
}

TEST(FollowDevice, TheFirstPullSetsTheClockThenItMovesAtMostFiftyMillisecondsASecond) {
    DeviceFollow clock;
    follow_device(clock, std::nullopt, 0, 0);
    // The device's first pull: emulated 0.1 s wanted at 90 ms.
    const PaceAnchor set = follow_device(clock, PaceAnchor{timer_hz / 10, 90 * ms}, timer_hz / 10, 95 * ms);
    EXPECT_EQ(due(set, timer_hz / 10), 90 * ms);
    // A second on, the device wants the game 10 ms later than the clock has it: all of it (up to 50 ms).
    const PaceAnchor moved = follow_device(clock, PaceAnchor{timer_hz * 11 / 10, 1'100 * ms}, timer_hz * 11 / 10, 1'095 * ms);
    EXPECT_NEAR(static_cast<double>(due(moved, timer_hz * 11 / 10)), 1'100.0 * ms, 1'000);
    // Then 40 ms earlier, 0.1 s on: 5 ms of it.
    const PaceAnchor back = follow_device(clock, PaceAnchor{timer_hz * 12 / 10, 1'160 * ms}, timer_hz * 12 / 10, 1'195 * ms);
    EXPECT_NEAR(static_cast<double>(due(back, timer_hz * 12 / 10)), 1'200.0 * ms - 5 * ms, 1'000);
}

TEST(FollowDevice, WhileTheDeviceSettlesItsClockIsTakenAsItIs) {
    DeviceFollow clock;
    follow_device(clock, PaceAnchor{0, 0}, 0, 0);
    // 0.3 s after its first pull the device wants the game 30 ms later (it filled its server first).
    const PaceAnchor settling = follow_device(clock, PaceAnchor{timer_hz * 3 / 10, 330 * ms}, timer_hz * 3 / 10, 300 * ms);
    EXPECT_EQ(due(settling, timer_hz * 3 / 10), 330 * ms);
    // Settled, a quarter second later, it wants 30 ms more: 12.5 ms of it.
    const machine::Counts later = timer_hz * 55 / 100;
    const PaceAnchor settled = follow_device(clock, PaceAnchor{later, 610 * ms}, later, 550 * ms);
    EXPECT_NEAR(static_cast<double>(due(settled, later)), 580.0 * ms + 12.5 * ms, 1'000);
}

TEST(FollowDevice, ADeviceThatWantsTheGameLaterMovesItNoFurtherThanTheLimit) {
    DeviceFollow clock;
    follow_device(clock, PaceAnchor{0, 0}, 0, 0);
    // Each second the device wants it 100 ms later than real time: a server that takes its samples slowly.
    PaceAnchor anchor;
    for (int second = 1; second <= 60; ++second) {
        const machine::Counts now = second * timer_hz;
        anchor = follow_device(clock, PaceAnchor{now, second * 1'000 * ms + 100 * ms}, now, second * 1'000 * ms);
    }
    EXPECT_EQ(due(anchor, 60 * timer_hz) - 60'000 * ms, max_follow_later_nanoseconds);
}

TEST(FollowDevice, ADeviceWhoseClockRunsFourPercentFastIsKeptFed) {
    DeviceFollow clock;
    follow_device(clock, PaceAnchor{0, 0}, 0, 0);
    // It wants each emulated second 40 ms sooner than the last, pulling every 5 ms.
    PaceAnchor anchor;
    machine::Counts now = 0;
    for (std::int64_t real = 5 * ms; real <= 10'000 * ms; real += 5 * ms) {
        now = real * 104 / 100 * timer_hz / (1'000 * ms);
        anchor = follow_device(clock, PaceAnchor{now, real}, now, real);
    }
    EXPECT_NEAR(static_cast<double>(due(anchor, now)), 10'000.0 * ms, 1.0 * ms);
}

TEST(FollowDevice, AStalledDeviceIsNotFollowedUntilItPullsAgain) {
    DeviceFollow clock;
    follow_device(clock, PaceAnchor{0, 0}, 0, 0);
    // The device's last pull was at 1 s; at 1.2 s it is stalled, and wanting the game later moves nothing.
    follow_device(clock, PaceAnchor{timer_hz, 1'000 * ms}, timer_hz, 1'000 * ms);
    const PaceAnchor held = follow_device(clock, PaceAnchor{timer_hz, 1'000 * ms}, timer_hz * 6 / 5, 1'200 * ms);
    EXPECT_TRUE(clock.stalled);
    EXPECT_EQ(due(held, timer_hz * 6 / 5), 1'200 * ms);
    // It pulls again, wanting the game 50 ms later: followed again, within the rate (40 ms in 0.8 s).
    const PaceAnchor resumed = follow_device(clock, PaceAnchor{timer_hz * 2, 2'050 * ms}, timer_hz * 2, 2'000 * ms);
    EXPECT_FALSE(clock.stalled);
    EXPECT_EQ(due(resumed, timer_hz * 2), 2'040 * ms);
}

TEST(FollowDevice, AClosedDeviceIsAbsentNotStalledAndAReopenedOneDoesNotMoveTheClock) {
    DeviceFollow clock;
    follow_device(clock, PaceAnchor{0, 0}, 0, 0);
    // Settled and followed: at 1 s the device wants the game 20 ms later than the own clock.
    follow_device(clock, PaceAnchor{timer_hz, 1'020 * ms}, timer_hz, 1'000 * ms);
    const std::int64_t correction = clock.correction;
    EXPECT_GT(correction, 0);
    // Closed for silence at 1 s: no anchor for 2 s, which is no stall, and the clock goes on as it was.
    const PaceAnchor alone = follow_device(clock, std::nullopt, timer_hz * 3, 3'000 * ms);
    EXPECT_FALSE(clock.stalled);
    EXPECT_EQ(clock.longest_stall_nanoseconds, 0);
    EXPECT_EQ(due(alone, timer_hz * 3), 3'000 * ms + correction);
    // Opened again, its start-up wanting the game 60 ms later: while it
    // settles the clock goes on as it was...
    const PaceAnchor reopened = follow_device(clock, PaceAnchor{timer_hz * 3, 3'060 * ms}, timer_hz * 3, 3'005 * ms);
    EXPECT_FALSE(clock.stalled);
    EXPECT_TRUE(clock.reopened);
    EXPECT_EQ(clock.device_first_real, 3'060 * ms);
    EXPECT_EQ(due(reopened, timer_hz * 3), 3'000 * ms + correction);
    const PaceAnchor settling =
        follow_device(clock, PaceAnchor{timer_hz * 33 / 10, 3'360 * ms}, timer_hz * 33 / 10, 3'300 * ms);
    EXPECT_NEAR(due(settling, timer_hz * 33 / 10), 3'300 * ms + correction, 1'000);
    // ...but one that takes its samples fast, wanting the game earlier, is
    // followed at the rate at once (as SDL's disk driver, 4 % fast).
    {
        DeviceFollow fast = clock;
        const PaceAnchor earlier =
            follow_device(fast, PaceAnchor{timer_hz * 34 / 10, 3'380 * ms}, timer_hz * 34 / 10, 3'400 * ms);
        EXPECT_NEAR(due(earlier, timer_hz * 34 / 10), 3'400 * ms + correction - 5 * ms, 1'000);
    }
    // ...and once settled the device is followed at the rate, as before the close (5 ms in 0.1 s).
    const PaceAnchor followed =
        follow_device(clock, PaceAnchor{timer_hz * 36 / 10, 3'660 * ms}, timer_hz * 36 / 10, 3'400 * ms);
    EXPECT_NEAR(due(followed, timer_hz * 36 / 10), 3'600 * ms + correction + 5 * ms, 1'000);
}

TEST(FollowDevice, ADroppedLagRestartsTheClockWhereItWasDropped) {
    DeviceFollow clock;
    follow_device(clock, std::nullopt, 0, 0);
    const PaceStep step = pace(follow_device(clock, std::nullopt, timer_hz, 1'500 * ms), timer_hz, 1'500 * ms);
    ASSERT_TRUE(step.lag_dropped);
    restart_follow(clock, step.anchor);
    EXPECT_EQ(due(follow_device(clock, std::nullopt, timer_hz * 2, 1'600 * ms), timer_hz * 2), 2'500 * ms);
}

}  // namespace
}  // namespace karomix::host
