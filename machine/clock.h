// The one unit of emulated time: timer input counts, 1,193,180 a second.
#pragma once
#include <cstdint>

namespace karomix::machine {

using Counts = std::int64_t;

constexpr Counts timer_hz = 1'193'180;
// Channel 0 at its normal divisor (0, meaning 65,536) raises the clock tick.
constexpr Counts clock_tick_counts = 65'536;
// The tone time base runs channel 0 at divisor 2,048; 32 periods make a clock tick.
constexpr Counts tone_period_counts = 2'048;
// VGA vertical retrace, about 60 a second in the 640 x 480 mode.
constexpr Counts retrace_counts = 19'886;

constexpr Counts counts_from_seconds(double seconds) {
    return static_cast<Counts>(seconds * static_cast<double>(timer_hz) + 0.5);
}

// Exact for any length: whole seconds and the rest apart, rounded down.
constexpr Counts counts_from_microseconds(std::int64_t microseconds) {
    constexpr std::int64_t per_second = 1'000'000;
    return microseconds / per_second * timer_hz + microseconds % per_second * timer_hz / per_second;
}

// Exact for any length: whole seconds and the rest apart, rounded to the
// nearest count.
constexpr Counts counts_from_nanoseconds(std::int64_t nanoseconds) {
    constexpr std::int64_t per_second = 1'000'000'000;
    const std::int64_t seconds = nanoseconds / per_second;
    const std::int64_t rest = nanoseconds % per_second;
    return seconds * timer_hz + (rest * timer_hz + per_second / 2) / per_second;
}

// And back, rounded down.
constexpr std::int64_t nanoseconds_from_counts(Counts counts) {
    constexpr std::int64_t per_second = 1'000'000'000;
    return counts / timer_hz * per_second + counts % timer_hz * per_second / timer_hz;
}

}  // namespace karomix::machine
