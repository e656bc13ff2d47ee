#include "host/session/pacing.h"

#include <algorithm>
#include <chrono>

namespace karomix::host {

std::int64_t steady_nanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

PaceStep pace(const PaceAnchor& anchor, machine::Counts emulated_now, std::int64_t real_now_nanoseconds,
              std::int64_t slack_nanoseconds) {
    PaceStep step;
    step.anchor = anchor;
    const std::int64_t due = anchor.real_nanoseconds + machine::nanoseconds_from_counts(emulated_now - anchor.emulated);
    const std::int64_t ahead = due - real_now_nanoseconds;
    if (ahead < 0) step.late_nanoseconds = -ahead;
    if (ahead > slack_nanoseconds) {
        step.sleep_nanoseconds = ahead;
    } else if (-ahead > max_lag_nanoseconds) {
        step.anchor = {emulated_now, real_now_nanoseconds};
        step.lag_dropped = true;
    }
    return step;
}

PaceAnchor follow_device(DeviceFollow& state, const std::optional<PaceAnchor>& device, machine::Counts emulated_now,
                         std::int64_t real_now_nanoseconds) {
    if (!state.started) {
        state.own = {emulated_now, real_now_nanoseconds};
        state.moved_at = real_now_nanoseconds;
        state.started = true;
    }
    const std::int64_t elapsed = real_now_nanoseconds - state.moved_at;
    state.moved_at = real_now_nanoseconds;
    if (!device) {
        // Closed, or not yet pulling: when it pulls again it is a new device.
        state.device_seen = false;
        state.stalled = false;
    } else {
        const std::int64_t silent_for = real_now_nanoseconds - device->real_nanoseconds;
        state.stalled = silent_for > device_stall_nanoseconds;
        if (state.stalled) state.longest_stall_nanoseconds = std::max(state.longest_stall_nanoseconds, silent_for);
    }
    if (device && !state.stalled && !state.device_seen) {
        state.reopened = state.devices > 0;
        ++state.devices;
        state.device_seen = true;
        state.device_first_real = device->real_nanoseconds;
    }
    const bool settling =
        device && !state.stalled && device->real_nanoseconds - state.device_first_real < device_settle_nanoseconds;
    if (settling && !state.reopened) {
        // A device fills its server's buffer first: until it settles, its
        // clock is taken as it is.
        state.own = *device;
        state.correction = 0;
    } else if (device && !state.stalled) {
        const std::int64_t own_due =
            state.own.real_nanoseconds + machine::nanoseconds_from_counts(emulated_now - state.own.emulated) + state.correction;
        const std::int64_t device_due =
            device->real_nanoseconds + machine::nanoseconds_from_counts(emulated_now - device->emulated);
        const std::int64_t most = elapsed * follow_ppm / 1'000'000;
        // A reopened device while it settles only takes the game earlier: one
        // that takes its samples fast (SDL's disk driver) is kept up with, as
        // before its close, but its start-up's wait does not hold the game back.
        state.correction += std::clamp(device_due - own_due, -most, settling ? 0 : most);
        state.correction = std::min(state.correction, max_follow_later_nanoseconds);
    }
    return {state.own.emulated, state.own.real_nanoseconds + state.correction};
}

void restart_follow(DeviceFollow& state, const PaceAnchor& anchor) {
    state.own = {anchor.emulated, anchor.real_nanoseconds - state.correction};
}

}  // namespace karomix::host
