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

}  // namespace
}  // namespace karomix::host
