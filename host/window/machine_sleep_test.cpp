#include "host/window/machine_sleep.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "host/session/pacing.h"

namespace karomix::host {
namespace {

// A sleep far longer than any test: a missed wake-up shows as a hang, and
// only an end much later than the input's wait would be a fault.
constexpr std::int64_t long_sleep = 10'000'000'000;
constexpr std::int64_t well_within = 20 * MachineSleep::input_wait_nanoseconds;

// How long a sleep of `nanoseconds` takes.
std::int64_t timed_sleep(MachineSleep& sleep, std::int64_t nanoseconds) {
    const std::int64_t start = steady_nanoseconds();
    sleep.sleep(nanoseconds);
    return steady_nanoseconds() - start;
}

// The same on a thread of its own, `while_asleep` running here once it sleeps.
std::int64_t sleep_on_a_thread(MachineSleep& sleep, std::int64_t nanoseconds, const std::function<void()>& while_asleep) {
    std::int64_t took = 0;
    std::thread machine([&] { took = timed_sleep(sleep, nanoseconds); });
    while (!sleep.asleep()) std::this_thread::yield();
    while_asleep();
    machine.join();
    return took;
}

TEST(MachineSleep, InputAndWakingEndALongSleep) {
    MachineSleep sleep;
    EXPECT_LT(sleep_on_a_thread(sleep, long_sleep, [&] { sleep.input_posted(); }), well_within);
    EXPECT_LT(sleep_on_a_thread(sleep, long_sleep, [&] { sleep.wake(); }), well_within);
    EXPECT_FALSE(sleep.asleep());
}

TEST(MachineSleep, InputOrAWakeBeforeTheSleepIsNotLost) {
    // Input posted while the machine runs shortens its next sleep to the
    // input's wait; a wake before the sleep ends it at once.
    MachineSleep sleep;
    sleep.input_posted();
    EXPECT_LT(timed_sleep(sleep, long_sleep), well_within);
    sleep.wake();
    EXPECT_LT(timed_sleep(sleep, long_sleep), well_within);
    // Each is taken by one sleep only: the next one sleeps its time.
    const std::int64_t short_sleep = MachineSleep::input_wait_nanoseconds / 2;
    EXPECT_GE(timed_sleep(sleep, short_sleep), short_sleep);
}

}  // namespace
}  // namespace karomix::host
