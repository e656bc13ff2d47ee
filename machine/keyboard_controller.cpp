#include "machine/keyboard_controller.h"

#include "machine/machine.h"

namespace karomix::machine {

void keyboard_send_byte(Machine& machine, std::uint8_t byte) {
    machine.keyboard_controller.last_byte = byte;
    machine.raise_interrupt(interrupt::keyboard);
}

}  // namespace karomix::machine
