// The machine thread's sleep while it runs ahead of real time. A hotkey, a
// quit or a change of speed ends it at once; host input only cuts a sleep
// that would keep it waiting longer than `input_wait_nanoseconds`. Waking the
// machine sooner would not apply the input at an earlier emulated time (it is
// applied at the host sync the machine sleeps in either way): it would only
// cost a wake-up for each mouse move.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace karomix::host {

class MachineSleep {
public:
    static constexpr std::int64_t input_wait_nanoseconds = 6'000'000;

    // Machine thread: sleeps up to `nanoseconds`, less when woken.
    void sleep(std::int64_t nanoseconds);
    // Any thread: the sleep under way, or the next one, ends at once.
    void wake();
    // Any thread: input waits for the machine's next host sync.
    void input_posted();
    // Whether the machine thread sleeps now.
    bool asleep() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable signal_;
    bool woken_ = false;
    bool input_waiting_ = false;
    std::int64_t wakes_at_ = 0;  // steady clock; 0 while the machine runs
};

}  // namespace karomix::host
