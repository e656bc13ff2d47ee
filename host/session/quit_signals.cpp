/*
 * Routes SIGINT and SIGTERM to a machine's quit request through one process-wide pointer, which
 * the signal handler reads and the constructor and destructor of QuitSignals set.
 */
#include "host/session/quit_signals.h"

#include <atomic>
#include <csignal>

#include "machine/machine.h"

namespace karomix::host {

namespace {

std::atomic<machine::Machine*> signalled_machine{nullptr};
static_assert(std::atomic<machine::Machine*>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

// Async-signal-safe: two lock-free atomic operations.
void on_signal(int) {
    if (machine::Machine* machine = signalled_machine.load()) machine->request_quit();
}

void set_handler(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

QuitSignals::QuitSignals(machine::Machine& machine) {
    // The pointer is stored first, so that the first signal to reach on_signal already finds the
    // machine; the destructor undoes both steps in reverse.
    signalled_machine.store(&machine);
    set_handler(on_signal);
}

QuitSignals::~QuitSignals() {
    set_handler(SIG_DFL);
    signalled_machine.store(nullptr);
}

}  // namespace karomix::host
