#include "machine/keyboard_controller.h"

#include "machine/machine.h"

namespace karomix::machine {

void keyboard_send_byte(Machine& machine, std::uint8_t byte) {
    KeyboardController& controller = machine.keyboard_controller;
    if (controller.holding) return;
    if (machine.in_service(Line::keyboard)) {
        controller.holding = true;
        controller.held_byte = byte;
    } else {
        controller.last_byte = byte;
    }
    machine.request_interrupt(Line::keyboard);
}

void keyboard_take_held_byte(KeyboardController& controller) {
    if (!controller.holding) return;
    controller.last_byte = controller.held_byte;
    controller.holding = false;
}

}  // namespace karomix::machine
