/*
 * Checks what raise_sound_thread does to the scheduling of the thread that calls it. Each test
 * body runs on a thread of its own, since the change would otherwise stay with the test runner's
 * thread. Hosts that refuse real-time scheduling do not fail the tests: the first accepts either
 * outcome, the other two skip.
 */
#include "host/window/thread_priority.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace karomix::host {
namespace {

// Linux returns the reset flag mixed into the policy, so it is masked off before comparing.
int policy_now() { return sched_getscheduler(0) & ~SCHED_RESET_ON_FORK; }

int priority_now() {
    sched_param param{};
    sched_getparam(0, &param);
    return param.sched_priority;
}

// Joins before returning, so the checks are done before the test ends.
void on_new_thread(const std::function<void()>& body) { std::thread(body).join(); }

TEST(SoundThreads, RunRealTimeBelowTheSoundServersOrAsTheyWere) {
    for (const SoundThread role : {SoundThread::device, SoundThread::machine}) {
        on_new_thread([role] {
            const int before = policy_now();
            if (raise_sound_thread(role)) {
                EXPECT_EQ(policy_now(), SCHED_RR);
                EXPECT_NE(sched_getscheduler(0) & SCHED_RESET_ON_FORK, 0);
                // PulseAudio's own threads run at 5.
                EXPECT_GE(priority_now(), 1);
                EXPECT_LT(priority_now(), 5);
            } else {
                // A refusal may still change the nice level, but not the policy.
                EXPECT_EQ(policy_now(), before);
            }
        });
    }
}

TEST(SoundThreads, AThreadThatIsRealTimeAlreadyKeepsItsOwnPriority) {
    on_new_thread([] {
        sched_param param{};
        param.sched_priority = 40;  // as a server library's own thread might run
        if (sched_setscheduler(0, SCHED_FIFO, &param) != 0) GTEST_SKIP() << "no real-time scheduling on this host";
        EXPECT_TRUE(raise_sound_thread(SoundThread::device));
        // Had the call not returned early, these would read SCHED_RR and 3.
        EXPECT_EQ(policy_now(), SCHED_FIFO);
        EXPECT_EQ(priority_now(), 40);
    });
}

TEST(SoundThreads, AChildProcessStartsOrdinary) {
    on_new_thread([] {
        if (!raise_sound_thread(SoundThread::machine)) GTEST_SKIP() << "no real-time scheduling on this host";
        const pid_t child = fork();
        // The flag is cleared in the child too, so the unmasked value is compared. _exit keeps the
        // child from running the test program's exit handlers.
        if (child == 0) _exit(sched_getscheduler(0) == SCHED_OTHER ? 0 : 1);
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    });
}

}  // namespace
}  // namespace karomix::host
