#include "host/session/gamepad.h"

#include <gtest/gtest.h>

#include "context/system.h"
#include "host/session/input.h"
#include "machine/bios_keyboard.h"

namespace karomix::host {
namespace {

TEST(GamepadPointer, TheStickAndTheDpadMoveThePointerPastTheDeadZone) {
    struct Case {
        const char* what;
        GamepadState state;
        double seconds;
        int x, y;  // where the pointer is after, from the middle (320, 240)
    };
    const Case cases[] = {
        {"resting in the dead zone", {.stick_x = 0.19, .stick_y = -0.19}, 1.0, 320, 240},
        {"fully right", {.stick_x = 1.0}, 0.1, 410, 240},
        {"fully up-left", {.stick_x = -1.0, .stick_y = -1.0}, 0.1, 230, 150},
        {"half over: a quarter of the speed past the zone", {.stick_x = 0.6}, 0.1, 320 + 23, 240},
        {"the d-pad down", {.dpad_down = true}, 0.1, 320, 270},
        {"held against the edge", {.stick_x = 1.0}, 10.0, 639, 240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GamepadPointer pointer;
        EXPECT_TRUE(pointer.update(c.state, 0).empty());
        std::vector<ScriptEvent> events = pointer.update({}, c.seconds);
        const bool moved = c.x != 320 || c.y != 240;
        ASSERT_EQ(events.size(), moved ? 1u : 0u);
        if (moved) {
            EXPECT_EQ(events[0].action, ScriptAction::mouse_move);
            EXPECT_EQ(events[0].x, c.x);
            EXPECT_EQ(events[0].y, c.y);
        }
        EXPECT_FALSE(pointer.moving());
    }
}

TEST(GamepadPointer, SmallStepsAddUpAndGoOnFromTheMouse) {
    GamepadPointer pointer;
    pointer.place(100, 50);
    EXPECT_TRUE(pointer.update({.dpad_right = true}, 0).empty());
    EXPECT_TRUE(pointer.moving());
    int moves = 0;
    for (int frame = 0; frame < 60; ++frame) {  // a second of 60 frames
        for (const ScriptEvent& event : pointer.update({.dpad_right = true}, 1.0 / 60)) {
            ++moves;
            EXPECT_EQ(event.y, 50);
        }
    }
    EXPECT_EQ(moves, 60);  // five pixels a frame
    EXPECT_TRUE(pointer.update({.dpad_left = true}, 0).empty());
    std::vector<ScriptEvent> next = pointer.update({}, 0.1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].x, 100 + 300 - 30);
    EXPECT_FALSE(pointer.moving());
}

TEST(GamepadPointer, EachButtonPressAndReleaseComesOnce) {
    GamepadPointer pointer;
    std::vector<ScriptEvent> pressed = pointer.update({.a = true, .b = true, .x = true, .y = true, .start = true}, 0);
    EXPECT_TRUE(pointer.update({.a = true, .b = true, .x = true, .y = true, .start = true}, 0.1).empty());
    std::vector<ScriptEvent> released = pointer.update({}, 0);
    ASSERT_EQ(pressed.size(), 5u);
    ASSERT_EQ(released.size(), 5u);
    for (std::size_t i = 0; i < pressed.size(); ++i) {
        EXPECT_EQ(pressed[i].action, released[i].action == ScriptAction::mouse_button ? ScriptAction::mouse_button
                                                                                        : ScriptAction::key_down);
        EXPECT_TRUE(pressed[i].action == ScriptAction::mouse_button ? pressed[i].down && !released[i].down
                                                                    : released[i].action == ScriptAction::key_up);
        EXPECT_EQ(pressed[i].key, released[i].key);
        EXPECT_EQ(pressed[i].button, released[i].button);
    }
}

// Through the host input into a fresh machine: the driver sees the pointer
// move and the buttons, the BIOS keyboard the keys.
TEST(GamepadPointer, DrivesTheMouseDriverAndTheKeyboard) {
    auto system = make_headless_system();
    machine::Machine& m = system->machine;
    HostInput input;
    GamepadPointer pointer;
    auto apply = [&](const GamepadState& state, double seconds) {
        for (const ScriptEvent& event : pointer.update(state, seconds)) input.apply(m, event);
    };
    apply({.stick_x = 1.0, .stick_y = 0.5, .a = true}, 0);
    apply({.a = true}, 0.1);
    EXPECT_EQ(m.mouse.x, 410);
    EXPECT_GT(m.mouse.y, 240);
    EXPECT_TRUE(m.mouse.left);
    apply({.b = true}, 0);
    EXPECT_TRUE(m.mouse.right);
    apply({}, 0);
    const struct {
        GamepadState state;
        char typed;
    } keys[] = {{{.start = true}, '\r'}, {{.y = true}, 'y'}, {{.x = true}, 'n'}};
    for (const auto& key : keys) {
        SCOPED_TRACE(key.typed);
        apply(key.state, 0);
        apply({}, 0);
        std::uint16_t word = 0;
        ASSERT_TRUE(machine::bios_key_waiting(m, false, &word));
        EXPECT_EQ(word & 0xFF, static_cast<unsigned>(key.typed));
        machine::bios_read_key(m, false);
    }
}

}  // namespace
}  // namespace karomix::host
