#include "host/session/pacing.h"

#include <chrono>

namespace karomix::host {

namespace {

std::int64_t nanoseconds_from_counts(machine::Counts counts) {
    constexpr std::int64_t per_second = 1'000'000'000;
    const std::int64_t seconds = counts / machine::timer_hz;
    const std::int64_t rest = counts % machine::timer_hz;
    return seconds * per_second + rest * per_second / machine::timer_hz;
}

}  // namespace

std::int64_t steady_nanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

PaceStep pace(const PaceAnchor& anchor, machine::Counts emulated_now, std::int64_t real_now_nanoseconds,
              std::int64_t slack_nanoseconds) {
    PaceStep step;
    step.anchor = anchor;
    const std::int64_t due = anchor.real_nanoseconds + nanoseconds_from_counts(emulated_now - anchor.emulated);
    const std::int64_t ahead = due - real_now_nanoseconds;
    if (ahead > slack_nanoseconds) {
        step.sleep_nanoseconds = ahead;
    } else if (-ahead > max_lag_nanoseconds) {
        step.anchor = {emulated_now, real_now_nanoseconds};
        step.lag_dropped = true;
    }
    return step;
}

}  // namespace karomix::host
