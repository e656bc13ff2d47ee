/*
 * Turns SDL's input events into the program's own terms. The window's event handling passes
 * scancodes, mouse button codes and whole controller events in here. Two constant tables, searched
 * row by row, hold the key and controller pairs, and a switch covers the mouse. Nothing is
 * remembered between calls: what a controller event changes is kept in the GamepadState the caller
 * passes, so the caller must pass the same one each time.
 */
#include "host/window/sdl_keys.h"

#include <SDL.h>

#include <algorithm>

namespace karomix::host {

namespace {

using machine::HostKey;

// One row of the key table. The scancode names a physical place, so no keyboard layout enters into
// the pairing.
struct ScancodeKey {
    SDL_Scancode scancode;
    HostKey key;
};

// Each scancode stands here once; the search stops at the first match, so a second row for the
// same scancode would have no effect. The two Enter keys, and the left and right Shift, Ctrl and
// Alt, have rows of their own, so the game can tell them apart.
constexpr ScancodeKey scancode_keys[] = {
    {SDL_SCANCODE_A, HostKey::a}, {SDL_SCANCODE_B, HostKey::b}, {SDL_SCANCODE_C, HostKey::c},
    {SDL_SCANCODE_D, HostKey::d}, {SDL_SCANCODE_E, HostKey::e}, {SDL_SCANCODE_F, HostKey::f},
    {SDL_SCANCODE_G, HostKey::g}, {SDL_SCANCODE_H, HostKey::h}, {SDL_SCANCODE_I, HostKey::i},
    {SDL_SCANCODE_J, HostKey::j}, {SDL_SCANCODE_K, HostKey::k}, {SDL_SCANCODE_L, HostKey::l},
    {SDL_SCANCODE_M, HostKey::m}, {SDL_SCANCODE_N, HostKey::n}, {SDL_SCANCODE_O, HostKey::o},
    {SDL_SCANCODE_P, HostKey::p}, {SDL_SCANCODE_Q, HostKey::q}, {SDL_SCANCODE_R, HostKey::r},
    {SDL_SCANCODE_S, HostKey::s}, {SDL_SCANCODE_T, HostKey::t}, {SDL_SCANCODE_U, HostKey::u},
    {SDL_SCANCODE_V, HostKey::v}, {SDL_SCANCODE_W, HostKey::w}, {SDL_SCANCODE_X, HostKey::x},
    {SDL_SCANCODE_Y, HostKey::y}, {SDL_SCANCODE_Z, HostKey::z},
    {SDL_SCANCODE_0, HostKey::digit0}, {SDL_SCANCODE_1, HostKey::digit1}, {SDL_SCANCODE_2, HostKey::digit2},
    {SDL_SCANCODE_3, HostKey::digit3}, {SDL_SCANCODE_4, HostKey::digit4}, {SDL_SCANCODE_5, HostKey::digit5},
    {SDL_SCANCODE_6, HostKey::digit6}, {SDL_SCANCODE_7, HostKey::digit7}, {SDL_SCANCODE_8, HostKey::digit8},
    {SDL_SCANCODE_9, HostKey::digit9},
    {SDL_SCANCODE_F1, HostKey::f1}, {SDL_SCANCODE_F2, HostKey::f2}, {SDL_SCANCODE_F3, HostKey::f3},
    {SDL_SCANCODE_F4, HostKey::f4}, {SDL_SCANCODE_F5, HostKey::f5}, {SDL_SCANCODE_F6, HostKey::f6},
    {SDL_SCANCODE_F7, HostKey::f7}, {SDL_SCANCODE_F8, HostKey::f8}, {SDL_SCANCODE_F9, HostKey::f9},
    {SDL_SCANCODE_F10, HostKey::f10}, {SDL_SCANCODE_F11, HostKey::f11}, {SDL_SCANCODE_F12, HostKey::f12},
    {SDL_SCANCODE_RETURN, HostKey::enter}, {SDL_SCANCODE_ESCAPE, HostKey::esc},
    {SDL_SCANCODE_SPACE, HostKey::space}, {SDL_SCANCODE_BACKSPACE, HostKey::backspace},
    {SDL_SCANCODE_TAB, HostKey::tab},
    {SDL_SCANCODE_LSHIFT, HostKey::lshift}, {SDL_SCANCODE_RSHIFT, HostKey::rshift},
    {SDL_SCANCODE_LCTRL, HostKey::lctrl}, {SDL_SCANCODE_RCTRL, HostKey::rctrl},
    {SDL_SCANCODE_LALT, HostKey::lalt}, {SDL_SCANCODE_RALT, HostKey::ralt},
    {SDL_SCANCODE_CAPSLOCK, HostKey::capslock}, {SDL_SCANCODE_NUMLOCKCLEAR, HostKey::numlock},
    {SDL_SCANCODE_SCROLLLOCK, HostKey::scrolllock},
    {SDL_SCANCODE_UP, HostKey::up}, {SDL_SCANCODE_DOWN, HostKey::down}, {SDL_SCANCODE_LEFT, HostKey::left},
    {SDL_SCANCODE_RIGHT, HostKey::right}, {SDL_SCANCODE_HOME, HostKey::home}, {SDL_SCANCODE_END, HostKey::end},
    {SDL_SCANCODE_PAGEUP, HostKey::pgup}, {SDL_SCANCODE_PAGEDOWN, HostKey::pgdn},
    {SDL_SCANCODE_INSERT, HostKey::ins}, {SDL_SCANCODE_DELETE, HostKey::del},
    {SDL_SCANCODE_PRINTSCREEN, HostKey::printscreen}, {SDL_SCANCODE_PAUSE, HostKey::pause},
    {SDL_SCANCODE_MINUS, HostKey::minus}, {SDL_SCANCODE_EQUALS, HostKey::equals},
    {SDL_SCANCODE_LEFTBRACKET, HostKey::lbracket}, {SDL_SCANCODE_RIGHTBRACKET, HostKey::rbracket},
    {SDL_SCANCODE_BACKSLASH, HostKey::backslash}, {SDL_SCANCODE_SEMICOLON, HostKey::semicolon},
    {SDL_SCANCODE_APOSTROPHE, HostKey::apostrophe}, {SDL_SCANCODE_GRAVE, HostKey::grave},
    {SDL_SCANCODE_COMMA, HostKey::comma}, {SDL_SCANCODE_PERIOD, HostKey::period},
    {SDL_SCANCODE_SLASH, HostKey::slash},
    {SDL_SCANCODE_KP_0, HostKey::kp0}, {SDL_SCANCODE_KP_1, HostKey::kp1}, {SDL_SCANCODE_KP_2, HostKey::kp2},
    {SDL_SCANCODE_KP_3, HostKey::kp3}, {SDL_SCANCODE_KP_4, HostKey::kp4}, {SDL_SCANCODE_KP_5, HostKey::kp5},
    {SDL_SCANCODE_KP_6, HostKey::kp6}, {SDL_SCANCODE_KP_7, HostKey::kp7}, {SDL_SCANCODE_KP_8, HostKey::kp8},
    {SDL_SCANCODE_KP_9, HostKey::kp9},
    {SDL_SCANCODE_KP_PLUS, HostKey::kpplus}, {SDL_SCANCODE_KP_MINUS, HostKey::kpminus},
    {SDL_SCANCODE_KP_MULTIPLY, HostKey::kpstar}, {SDL_SCANCODE_KP_DIVIDE, HostKey::kpslash},
    {SDL_SCANCODE_KP_PERIOD, HostKey::kpperiod}, {SDL_SCANCODE_KP_ENTER, HostKey::kpenter},
};
}  // namespace

// Takes a plain int, so any value may be asked for. A scancode without a row, such as a Windows
// key's, runs through the whole table and gives nullopt, on which the window drops the event.
std::optional<HostKey> host_key_for_scancode(int scancode) {
    for (const ScancodeKey& entry : scancode_keys) {
        if (entry.scancode == scancode) return entry.key;
    }
    return std::nullopt;
}

// SDL counts left 1, middle 2, right 3, so subtracting one would swap the last two: SDL's 3 must
// become 1, while its 2 stays 2. The side buttons give -1, and the window passes no negative
// button on.
int mouse_button_number(std::uint8_t sdl_button) {
    switch (sdl_button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    default: return -1;
    }
}

namespace {

// Pairs a controller button with the field that records whether it is held.
struct ControllerButton {
    SDL_GameControllerButton button;
    // A pointer to a member, not to a bool: it names a field of whichever GamepadState it is later
    // applied to, which lets the table be constant.
    bool GamepadState::*held;
};

// Buttons without a row, such as the shoulder buttons, change nothing in the state. A new row
// needs a bool field in GamepadState.
constexpr ControllerButton controller_buttons[] = {
    {SDL_CONTROLLER_BUTTON_A, &GamepadState::a},
    {SDL_CONTROLLER_BUTTON_B, &GamepadState::b},
    {SDL_CONTROLLER_BUTTON_X, &GamepadState::x},
    {SDL_CONTROLLER_BUTTON_Y, &GamepadState::y},
    {SDL_CONTROLLER_BUTTON_START, &GamepadState::start},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, &GamepadState::dpad_left},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, &GamepadState::dpad_right},
    {SDL_CONTROLLER_BUTTON_DPAD_UP, &GamepadState::dpad_up},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, &GamepadState::dpad_down},
};

}  // namespace

// True means that the event was of a controller axis or button type, not that the state changed.
// The window stops handling an event on true, so unmapped buttons must return true as well.
bool apply_controller_event(const SDL_Event& event, GamepadState& state) {
    switch (event.type) {
    // The negative side has one step more than the positive: -32768 / 32767.0 is about -1.00003,
    // which the max raises to -1.0, while 32767 gives exactly 1.0. No dead zone is applied, so a
    // slight lean is stored as it is.
    case SDL_CONTROLLERAXISMOTION: {
        // SDL's axes run -32768 to 32767, down positive, as the pointer's.
        const double lean = std::max(event.caxis.value / 32767.0, -1.0);
        // An event carries one axis, so the other keeps its last value. The right stick and the
        // triggers match neither test and are ignored.
        if (event.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX) state.stick_x = lean;
        else if (event.caxis.axis == SDL_CONTROLLER_AXIS_LEFTY) state.stick_y = lean;
        return true;
    }
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
        for (const ControllerButton& entry : controller_buttons) {
            // The event's type is the new value: pressing stores true, releasing false. The loop
            // goes on after a match, so a button with two rows would set both fields.
            if (entry.button == event.cbutton.button) state.*entry.held = event.type == SDL_CONTROLLERBUTTONDOWN;
        }
        return true;
    // A controller being plugged in or removed lands here too, and the window then handles it
    // itself.
    default:
        return false;
    }
}

}  // namespace karomix::host
