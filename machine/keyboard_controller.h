// The keyboard controller: the last byte the keyboard sent (port 60h), and the
// keyboard interrupt raised for every byte.
#pragma once
#include <bitset>
#include <cstdint>

namespace karomix::machine {

class Machine;

struct KeyboardController {
    // The controller's last byte stays until the next byte from the keyboard.
    std::uint8_t last_byte = 0;
    // A byte that came while the keyboard interrupt was in service: the
    // controller holds it back until the service ends. Bytes that come while
    // one is held are lost (an overrun).
    bool holding = false;
    std::uint8_t held_byte = 0;
    // Keys the keyboard holds down, by host key number: the keyboard's own
    // state, which picks the byte forms of Print Screen and Pause.
    std::bitset<128> keys_down;
};

// The keyboard sends one byte: it becomes the controller's last byte and the
// keyboard interrupt (09h) runs, or it is held or lost as above.
void keyboard_send_byte(Machine& machine, std::uint8_t byte);
// The keyboard interrupt is delivered: a held byte becomes the last byte.
void keyboard_take_held_byte(KeyboardController& controller);

}  // namespace karomix::machine
