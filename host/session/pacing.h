// Holds emulated time to real time in the window: one function of a fixed
// starting point, so that no rounding adds up over a long run.
#pragma once
#include <cstdint>

#include "machine/clock.h"

namespace karomix::host {

// Emulated time `emulated` corresponds to real time `real_nanoseconds` (any
// monotonic clock); all later times are measured from this pair.
struct PaceAnchor {
    machine::Counts emulated = 0;
    std::int64_t real_nanoseconds = 0;
};

struct PaceStep {
    std::int64_t sleep_nanoseconds = 0;  // how long to sleep before going on
    PaceAnchor anchor;                   // the anchor to keep (moved when lag was dropped)
    bool lag_dropped = false;
};

// Further behind real time than this, the game does not race to catch up.
constexpr std::int64_t max_lag_nanoseconds = 100'000'000;

// The machine may run up to `slack` ahead of real time before it sleeps; it
// then sleeps until it is due, so that it wakes about once per `slack`
// rather than at every host sync.
constexpr std::int64_t pace_slack_nanoseconds = 3'000'000;

// The host's monotonic clock in nanoseconds: the real time of all pacing.
std::int64_t steady_nanoseconds();

PaceStep pace(const PaceAnchor& anchor, machine::Counts emulated_now, std::int64_t real_now_nanoseconds,
              std::int64_t slack_nanoseconds = 0);

}  // namespace karomix::host
