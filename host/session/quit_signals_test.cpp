#include "host/session/quit_signals.h"

#include <gtest/gtest.h>

#include <csignal>

#include "machine/machine.h"

namespace karomix::host {
namespace {

// The host's way to close a headless run or a window from a shell (Ctrl+C,
// kill): the request the window's close button makes, and afterwards the
// signals' own ending again.
TEST(QuitSignals, SigintAndSigtermAskTheMachineToQuitWhileInstalled) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        machine::Machine machine;
        {
            const QuitSignals signals(machine);
            EXPECT_FALSE(machine.quit_requested());
            ASSERT_EQ(std::raise(signal), 0);
            EXPECT_TRUE(machine.quit_requested());
        }
        struct sigaction now {};
        ASSERT_EQ(sigaction(signal, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_DFL);
    }
}

}  // namespace
}  // namespace karomix::host
