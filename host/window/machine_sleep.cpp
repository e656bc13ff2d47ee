/*
 * Lets one thread sleep for a set time while others cut the sleep short. All state is guarded by
 * one mutex, and the flags outlive the call that sets them, so a wake or input that comes before
 * the sleep still counts; each sleep clears them at its end.
 */
#include "host/window/machine_sleep.h"

#include <algorithm>
#include <chrono>

#include "host/session/pacing.h"

namespace karomix::host {

void MachineSleep::sleep(std::int64_t nanoseconds) {
    std::unique_lock lock(mutex_);
    // Input that came while the machine ran waits no longer than input that comes while it sleeps.
    if (input_waiting_) nanoseconds = std::min(nanoseconds, input_wait_nanoseconds);
    wakes_at_ = steady_nanoseconds() + nanoseconds;
    signal_.wait_for(lock, std::chrono::nanoseconds(nanoseconds), [this] { return woken_; });
    woken_ = false;
    input_waiting_ = false;
    wakes_at_ = 0;
}

void MachineSleep::wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    signal_.notify_one();
}

void MachineSleep::input_posted() {
    {
        std::lock_guard lock(mutex_);
        input_waiting_ = true;
        // While the machine runs, wakes_at_ is 0 and the difference negative, so only the flag is
        // left for the next sleep. With 10 ms still to go the sleeper is woken; with 4 ms it is
        // left alone.
        if (wakes_at_ - steady_nanoseconds() <= input_wait_nanoseconds) return;
        woken_ = true;
    }
    signal_.notify_one();
}

bool MachineSleep::asleep() const {
    std::lock_guard lock(mutex_);
    return wakes_at_ != 0;
}

}  // namespace karomix::host
