#include "devices/mouse.h"

#include "context/system.h"

namespace karomix {

namespace {

machine::MouseRegisters call(System& system, std::int16_t function, std::int16_t bx = 0, std::int16_t cx = 0,
                             std::int16_t dx = 0) {
    machine::MouseRegisters registers{function, bx, cx, dx};
    machine::mouse_interrupt(system.machine, registers);
    return registers;
}

}  // namespace

void mouse_reset(System& system, std::int16_t& count) {
    const auto r = call(system, 0);
    count = r.ax != 0 ? r.bx : 0;
}

void mouse_buttons(System& system, std::int16_t& left, std::int16_t& right) {
    // Function 6 is asked only for its button-status word; the release count is dropped.
    const auto r = call(system, 6);
    left = (r.ax & 1) ? -1 : 0;
    right = (r.ax & 2) ? -1 : 0;
}

void mouse_position(System& system, std::int16_t& x, std::int16_t& y) {
    const auto r = call(system, 3);
    x = r.cx;
    y = r.dx;
}

void mouse_set_limits(System& system, std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom) {
    call(system, 7, 0, left, right);
    call(system, 8, 0, top, bottom);
}

void mouse_press_counts(System& system, std::int16_t& left, std::int16_t& right) {
    left = call(system, 5, 0).bx;
    right = call(system, 5, 1).bx;
}

void mouse_show_pointer(System& system) { call(system, 1); }
void mouse_hide_pointer(System& system) { call(system, 2); }

void mouse_set_position(System& system, std::int16_t x, std::int16_t y) { call(system, 4, 0, x, y); }

}  // namespace karomix
