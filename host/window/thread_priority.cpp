#include "host/window/thread_priority.h"

#include <SDL.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace karomix::host {

namespace {

// PulseAudio's own threads run at 5 by default, PipeWire's at up to 88 (20
// through RealtimeKit): the game's stay below both.
int realtime_priority(SoundThread role) { return role == SoundThread::device ? 3 : 2; }

bool is_realtime() {
    const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

}  // namespace

bool raise_sound_thread(SoundThread role) {
    if (is_realtime()) return true;
    // A child process (none today) would not inherit it.
    sched_param param{};
    param.sched_priority = realtime_priority(role);
    if (sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0) return true;
    if (role == SoundThread::device) {
        // RealtimeKit, over the system bus, where the desktop runs it. It
        // limits the process's real-time threads to 200 ms of CPU without a
        // wait (RLIMIT_RTTIME, or the process is killed): the device's
        // thread waits at every buffer; the machine's, played fast on a slow
        // host, might not, and keeps to a nice level there.
        const auto thread = static_cast<Sint64>(syscall(SYS_gettid));
        if (SDL_LinuxSetThreadPriorityAndPolicy(thread, SDL_THREAD_PRIORITY_TIME_CRITICAL, SCHED_RR) == 0 &&
            is_realtime()) {
            return true;
        }
        return false;  // with the nice level SDL gave it
    }
    SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH);
    return false;
}

}  // namespace karomix::host
