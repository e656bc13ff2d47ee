// A game controller steers like a mouse, in the window and the page alike: the
// left stick (past a dead zone, faster the further it leans) and the d-pad move
// the pointer; A is the left button, B the right; Start is Enter; Y and X press
// the keys Y and N. What comes out is the host input the mouse and keyboard give.
#pragma once
#include <vector>

#include "host/session/script.h"

namespace karomix::host {

// One controller as it is now. Sticks run -1 to 1, right and down positive.
struct GamepadState {
    double stick_x = 0, stick_y = 0;
    bool dpad_left = false, dpad_right = false, dpad_up = false, dpad_down = false;
    bool a = false, b = false, x = false, y = false, start = false;
    bool operator==(const GamepadState&) const = default;
};

// A stick leaning less than this far counts as at rest.
constexpr double gamepad_dead_zone = 0.2;
// Pointer speeds in screen pixels a second: the stick fully over, and the d-pad.
constexpr double gamepad_stick_speed = 900.0;
constexpr double gamepad_dpad_speed = 300.0;

class GamepadPointer {
public:
    // The controller is now as `state`, `seconds` of real time after the last
    // update, over which the pointer moved as the controller was held then.
    // Gives the host input: a pointer move when it moved a whole pixel, and a
    // button or key event for each button pressed or let go since.
    std::vector<ScriptEvent> update(const GamepadState& state, double seconds);
    // The mouse put the pointer here: the controller goes on from it.
    void place(int x, int y);
    // The stick or the d-pad is held: the front end should update again soon.
    bool moving() const;

private:
    GamepadState last_;
    double x_ = 320, y_ = 240;  // where the pointer is, with the fractions it has moved
    int shown_x_ = 320, shown_y_ = 240;
};

}  // namespace karomix::host
