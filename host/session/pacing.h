// Holds emulated time to real time in the window: one function of a fixed
// starting point, so that no rounding adds up over a long run.
#pragma once
#include <cstdint>
#include <optional>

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
    std::int64_t late_nanoseconds = 0;   // how far real time is past the machine's due time
};

// Further behind real time than this, the game does not race to catch up.
constexpr std::int64_t max_lag_nanoseconds = 100'000'000;

// The machine may run up to `slack` ahead of real time before it sleeps; it
// then sleeps until it is due, so that it wakes about once per `slack` (and
// the host sync after it) rather than at every host sync. In the window each
// wake-up costs far more than the emulation between two: 5 ms (a wake-up
// every 6 ms) costs the sound about half a millisecond of latency on average
// over 3 ms (every 4 ms), and a third of the machine's wake-ups less.
constexpr std::int64_t pace_slack_nanoseconds = 5'000'000;

// The host's monotonic clock in nanoseconds: the real time of all pacing.
std::int64_t steady_nanoseconds();

PaceStep pace(const PaceAnchor& anchor, machine::Counts emulated_now, std::int64_t real_now_nanoseconds,
              std::int64_t slack_nanoseconds = 0);

// The window's clock when there is a sound device. The machine is paced on
// the host's own clock, moved towards the device's (whose pulls say when it
// wants which emulated time) by up to `follow_ppm` either way (SDL's disk
// driver takes its samples 4 % fast), but never further behind real time
// than the window lets the game fall behind at all (`max_lag_nanoseconds`):
// a server that takes its samples slowly or stalls for seconds must not make
// the game fall behind; its sound is dropped instead (AudioStream).
constexpr std::int64_t follow_ppm = 50'000;
constexpr std::int64_t max_follow_later_nanoseconds = max_lag_nanoseconds;
// From its first pull the session's first device's clock is taken as it is
// for this long. A device opened again later (closed for silence meanwhile)
// is followed for this long only where it wants the game earlier: the game
// keeps its own clock, and the reopened stream plays its start-up backlog late
// and drops it in the next silence (AudioStream), rather than holding the
// game back.
constexpr std::int64_t device_settle_nanoseconds = 500'000'000;
// A device that has not pulled for this long has stalled: it is not followed
// until it pulls again.
constexpr std::int64_t device_stall_nanoseconds = 150'000'000;

struct DeviceFollow {
    PaceAnchor own;                   // the host's clock, set at the first call
    std::int64_t correction = 0;      // added to the own clock's due times; positive: the game runs later
    std::int64_t moved_at = 0;        // real time the correction was last moved
    bool started = false;
    bool device_seen = false;         // the device has pulled
    int devices = 0;                  // devices seen pulling, a reopened one counted again
    bool reopened = false;            // the device is not the session's first
    std::int64_t device_first_real = 0;  // real time of its first pull
    bool stalled = false;             // the device's last pull is older than device_stall_nanoseconds
    std::int64_t longest_stall_nanoseconds = 0;
};

// The anchor to pace on at `real_now`, with `device` the device's latest
// anchor (none before its first pull, and none while it is closed: the own
// clock goes on, and a device that pulls again is a reopened one).
// `state.stalled` tells afterwards whether the device was left behind.
PaceAnchor follow_device(DeviceFollow& state, const std::optional<PaceAnchor>& device, machine::Counts emulated_now,
                         std::int64_t real_now_nanoseconds);
// After `pace` dropped a lag: the own clock starts again from its new anchor.
void restart_follow(DeviceFollow& state, const PaceAnchor& anchor);

}  // namespace karomix::host
