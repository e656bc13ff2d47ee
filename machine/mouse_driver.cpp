#include "machine/mouse_driver.h"

#include <algorithm>

#include "machine/machine.h"

namespace karomix::machine {

namespace {

void clamp_position(MouseDriver& mouse) {
    mouse.x = std::clamp(mouse.x, mouse.min_x, mouse.max_x);
    mouse.y = std::clamp(mouse.y, mouse.min_y, mouse.max_y);
}

std::int16_t button_bits(const MouseDriver& mouse) {
    return static_cast<std::int16_t>((mouse.left ? 1 : 0) | (mouse.right ? 2 : 0) | (mouse.middle ? 4 : 0));
}

bool* button_state(MouseDriver& mouse, int button) {
    return button == 0 ? &mouse.left : button == 1 ? &mouse.right : &mouse.middle;
}

void release(MouseDriver& mouse, int button) {
    *button_state(mouse, button) = false;
    mouse.presses[button].release_waiting = false;
}

// A call reported the buttons: the presses are seen, and a release that
// waited for that goes through, for the next call to report.
void buttons_reported(MouseDriver& mouse) {
    for (int button = 0; button < 3; ++button) {
        MouseDriver::Press& press = mouse.presses[button];
        press.unseen = false;
        if (press.release_waiting) release(mouse, button);
    }
}

}  // namespace

void mouse_host_move(Machine& machine, int x, int y) {
    MouseDriver& mouse = machine.mouse;
    mouse.x = x;
    mouse.y = y;
    clamp_position(mouse);
}

void mouse_host_button(Machine& machine, int button, bool down) {
    MouseDriver& mouse = machine.mouse;
    if (button < 0 || button > 2) return;
    bool* state = button_state(mouse, button);
    MouseDriver::Press& press = mouse.presses[button];
    if (down) {
        // A press after a release that still waits is a press of its own.
        if (*state && !press.release_waiting) return;
        if (button < 2) ++mouse.press_count[button];
        press = {true, false, machine.now(), press.generation + 1};
        *state = true;
        return;
    }
    if (!*state || press.release_waiting) return;
    const Counts until = press.at + unseen_press_hold_counts;
    if (!press.unseen || machine.now() >= until) {
        release(mouse, button);
        return;
    }
    press.release_waiting = true;
    machine.schedule(until, [button, generation = press.generation](Machine& m) {
        const MouseDriver::Press& waiting = m.mouse.presses[button];
        if (waiting.generation == generation && waiting.release_waiting) release(m.mouse, button);
    });
}

void mouse_interrupt(Machine& machine, MouseRegisters& r) {
    MouseDriver& mouse = machine.mouse;
    machine.spend(Cost::bios_call);
    if (mouse.buttons_fitted == 0) return;  // no driver: the registers come back unchanged
    const int function = r.ax;
    switch (function) {
    case 0:  // reset and status
        mouse.min_x = 0;
        mouse.max_x = screen_width - 1;
        mouse.min_y = 0;
        mouse.max_y = screen_height - 1;
        mouse.x = screen_width / 2;
        mouse.y = screen_height / 2;
        mouse.pointer_level = -1;
        mouse.press_count[0] = mouse.press_count[1] = 0;
        r.ax = -1;
        r.bx = static_cast<std::int16_t>(mouse.buttons_fitted);
        break;
    case 1:
        if (mouse.pointer_level < 0) ++mouse.pointer_level;
        break;
    case 2:
        --mouse.pointer_level;
        break;
    case 3:  // position and button status
        r.bx = button_bits(mouse);
        buttons_reported(mouse);
        r.cx = static_cast<std::int16_t>(mouse.x);
        r.dx = static_cast<std::int16_t>(mouse.y);
        break;
    case 4:
        mouse.x = r.cx;
        mouse.y = r.dx;
        clamp_position(mouse);
        break;
    case 5:  // press information for button BX
    case 6: {  // release information for button BX
        const int button = r.bx;
        r.ax = button_bits(mouse);
        buttons_reported(mouse);
        if (function == 5 && button >= 0 && button < 2) {
            r.bx = static_cast<std::int16_t>(mouse.press_count[button]);
            mouse.press_count[button] = 0;
        } else {
            r.bx = 0;
        }
        r.cx = static_cast<std::int16_t>(mouse.x);
        r.dx = static_cast<std::int16_t>(mouse.y);
        break;
    }
    case 7:  // horizontal range
        mouse.min_x = std::min(r.cx, r.dx);
        mouse.max_x = std::max(r.cx, r.dx);
        clamp_position(mouse);
        break;
    case 8:  // vertical range
        mouse.min_y = std::min(r.cx, r.dx);
        mouse.max_y = std::max(r.cx, r.dx);
        clamp_position(mouse);
        break;
    default:
        break;
    }
}

}  // namespace karomix::machine
