#include "machine/mouse_driver.h"

#include <gtest/gtest.h>

#include "machine/machine.h"

namespace karomix::machine {
namespace {

bool left_reported(Machine& machine) {
    MouseRegisters registers{6, 0, 0, 0};
    mouse_interrupt(machine, registers);
    return (registers.ax & 1) != 0;
}

void advance(Machine& machine, Counts counts) {
    const Counts end = machine.now() + counts;
    machine.schedule(end, [](Machine&) {});
    machine.wait_until([&] { return machine.now() >= end; });
}

// A press and its release that come together: the next call still reports
// the press, the one after it the release.
TEST(MouseDriver, AQuickClickIsReportedByThePollAfterIt) {
    Machine machine;
    mouse_host_button(machine, 0, true);
    mouse_host_button(machine, 0, false);
    EXPECT_TRUE(left_reported(machine));
    EXPECT_FALSE(left_reported(machine));
    MouseRegisters counts{5, 0, 0, 0};
    mouse_interrupt(machine, counts);
    EXPECT_EQ(counts.bx, 1);
}

// Nobody polls: the release goes through 40 ms after the press,
// so that a click long ago is not taken later as a button held.
TEST(MouseDriver, AnUnseenPressIsHeldForItsReleaseFortyMillisecondsAtMost) {
    Machine machine;
    mouse_host_button(machine, 0, true);
    advance(machine, 100);
    mouse_host_button(machine, 0, false);
    advance(machine, unseen_press_hold_counts - 200);
    EXPECT_TRUE(machine.mouse.left);
    advance(machine, 200);
    EXPECT_FALSE(machine.mouse.left);
    EXPECT_FALSE(left_reported(machine));
}

// A press seen, then released: the release is at once. A second press that
// comes while a release waits is a press of its own and stays down.
TEST(MouseDriver, ASeenPressIsReleasedAtOnceAndAPressAfterAWaitingReleaseStays) {
    Machine machine;
    mouse_host_button(machine, 0, true);
    EXPECT_TRUE(left_reported(machine));
    mouse_host_button(machine, 0, false);
    EXPECT_FALSE(left_reported(machine));

    mouse_host_button(machine, 1, true);
    mouse_host_button(machine, 1, false);
    mouse_host_button(machine, 1, true);
    advance(machine, 2 * unseen_press_hold_counts);
    EXPECT_TRUE(machine.mouse.right);
    MouseRegisters counts{5, 1, 0, 0};
    mouse_interrupt(machine, counts);
    EXPECT_EQ(counts.bx, 2);
}

}  // namespace
}  // namespace karomix::machine
