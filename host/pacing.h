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

PaceStep pace(const PaceAnchor& anchor, machine::Counts emulated_now, std::int64_t real_now_nanoseconds);

}  // namespace karomix::host
