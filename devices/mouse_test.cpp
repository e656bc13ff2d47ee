#include "devices/mouse.h"

#include <gtest/gtest.h>

#include "context/system.h"
#include "machine/machine.h"

namespace karomix {
namespace {

HeadlessSystem with_buttons(int buttons) {
    machine::Config config;
    config.mouse_buttons = buttons;
    return make_headless_system(config);
}

TEST(Mouse, ResetGivesTheButtonCountOrZeroWithoutADriver) {
    for (int buttons : {0, 2, 3}) {
        auto sys = with_buttons(buttons);
        std::int16_t count = 99;
        mouse_reset(sys, count);
        EXPECT_EQ(count, buttons);
    }
}

TEST(Mouse, ButtonsReportTheCurrentStateNotPresses) {
    struct Case {
        bool left, right, middle;
        std::int16_t want_left, want_right;
    };
    const Case cases[] = {
        {false, false, false, 0, 0},
        {true, false, false, -1, 0},
        {false, true, false, 0, -1},
        {true, true, false, -1, -1},   // both held: the game takes the HARD game
        {false, false, true, 0, 0},    // the middle button has no effect
    };
    for (const Case& c : cases) {
        auto sys = with_buttons(3);
        std::int16_t count = 0;
        mouse_reset(sys, count);
        machine::mouse_host_button(sys->machine, 0, c.left);
        machine::mouse_host_button(sys->machine, 1, c.right);
        machine::mouse_host_button(sys->machine, 2, c.middle);
        std::int16_t left = 7, right = 7;
        // A button held over several calls reads as down on each of them.
        for (int call = 0; call < 3; ++call) {
            mouse_buttons(sys, left, right);
            EXPECT_EQ(left, c.want_left);
            EXPECT_EQ(right, c.want_right);
        }
    }
}

TEST(Mouse, LimitsClampEveryPositionEdgesIncluded) {
    auto sys = make_headless_system();
    std::int16_t count = 0;
    mouse_reset(sys, count);
    mouse_set_limits(sys, 11, 200, 628, 415);
    struct Case {
        int host_x, host_y;
        std::int16_t x, y;
    };
    const Case cases[] = {
        {-50, -50, 11, 200}, {900, 900, 628, 415}, {11, 200, 11, 200}, {628, 415, 628, 415}, {300, 300, 300, 300},
    };
    for (const Case& c : cases) {
        machine::mouse_host_move(sys->machine, c.host_x, c.host_y);
        std::int16_t x = 0, y = 0;
        mouse_position(sys, x, y);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
}

TEST(Mouse, APointerOutsideNewLimitsIsMovedInside) {
    auto sys = make_headless_system();
    std::int16_t count = 0;
    mouse_reset(sys, count);
    machine::mouse_host_move(sys->machine, 5, 470);
    mouse_set_limits(sys, 11, 200, 628, 415);
    std::int16_t x = 0, y = 0;
    mouse_position(sys, x, y);
    EXPECT_EQ(x, 11);
    EXPECT_EQ(y, 415);
}

TEST(Mouse, ThePointerStaysHiddenAfterTheReset) {
    auto sys = make_headless_system();
    std::int16_t count = 0;
    mouse_reset(sys, count);
    EXPECT_LT(sys->machine.mouse.pointer_level, 0);
    mouse_hide_pointer(sys);
    mouse_show_pointer(sys);
    EXPECT_LT(sys->machine.mouse.pointer_level, 0);  // one show undoes one hide only
}

TEST(Mouse, PressCountsAndSetPositionOfTheMembersTheGameNeverCalls) {
    auto sys = make_headless_system();
    std::int16_t count = 0;
    mouse_reset(sys, count);
    for (int i = 0; i < 3; ++i) {
        machine::mouse_host_button(sys->machine, 0, true);
        machine::mouse_host_button(sys->machine, 0, false);
    }
    machine::mouse_host_button(sys->machine, 1, true);
    std::int16_t left = 0, right = 0;
    mouse_press_counts(sys, left, right);
    EXPECT_EQ(left, 3);
    EXPECT_EQ(right, 1);
    mouse_press_counts(sys, left, right);
    EXPECT_EQ(left, 0);
    mouse_set_position(sys, 100, 120);
    std::int16_t x = 0, y = 0;
    mouse_position(sys, x, y);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 120);
}

}  // namespace
}  // namespace karomix
