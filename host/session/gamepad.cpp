#include "host/session/gamepad.h"

#include <algorithm>
#include <cmath>

#include "machine/display.h"

namespace karomix::host {

namespace {

using machine::HostKey;

// The speed along one axis for a stick reading: nothing in the dead zone, then
// growing with the square of the lean beyond it, so that small leans aim finely.
double stick_speed(double lean) {
    const double beyond = (std::abs(lean) - gamepad_dead_zone) / (1.0 - gamepad_dead_zone);
    if (beyond <= 0) return 0;
    return std::copysign(std::min(beyond, 1.0) * std::min(beyond, 1.0) * gamepad_stick_speed, lean);
}

double dpad_speed(bool negative, bool positive) { return (positive - negative) * gamepad_dpad_speed; }

struct ButtonEvent {
    bool GamepadState::*held;
    bool is_key;
    HostKey key;
    int mouse_button;
};

constexpr ButtonEvent button_events[] = {
    {&GamepadState::a, false, HostKey::a, 0},
    {&GamepadState::b, false, HostKey::a, 1},
    {&GamepadState::start, true, HostKey::enter, 0},
    {&GamepadState::y, true, HostKey::y, 0},
    {&GamepadState::x, true, HostKey::n, 0},
};

}  // namespace

std::vector<ScriptEvent> GamepadPointer::update(const GamepadState& state, double seconds) {
    std::vector<ScriptEvent> events;
    // The time since the last update was spent as the controller was then.
    const double dx = stick_speed(last_.stick_x) + dpad_speed(last_.dpad_left, last_.dpad_right);
    const double dy = stick_speed(last_.stick_y) + dpad_speed(last_.dpad_up, last_.dpad_down);
    x_ = std::clamp(x_ + dx * seconds, 0.0, machine::screen_width - 1.0);
    y_ = std::clamp(y_ + dy * seconds, 0.0, machine::screen_height - 1.0);
    const int x = static_cast<int>(std::lround(x_)), y = static_cast<int>(std::lround(y_));
    if (x != shown_x_ || y != shown_y_) {
        ScriptEvent move;
        move.action = ScriptAction::mouse_move;
        move.x = shown_x_ = x;
        move.y = shown_y_ = y;
        events.push_back(move);
    }
    for (const ButtonEvent& button : button_events) {
        const bool held = state.*button.held;
        if (held == last_.*button.held) continue;
        ScriptEvent event;
        if (button.is_key) {
            event.action = held ? ScriptAction::key_down : ScriptAction::key_up;
            event.key = button.key;
        } else {
            event.action = ScriptAction::mouse_button;
            event.button = button.mouse_button;
            event.down = held;
        }
        events.push_back(event);
    }
    last_ = state;
    return events;
}

void GamepadPointer::place(int x, int y) {
    x_ = shown_x_ = x;
    y_ = shown_y_ = y;
}

bool GamepadPointer::moving() const {
    return stick_speed(last_.stick_x) != 0 || stick_speed(last_.stick_y) != 0 || last_.dpad_left ||
           last_.dpad_right || last_.dpad_up || last_.dpad_down;
}

}  // namespace karomix::host
