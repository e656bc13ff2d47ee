#include "machine/bios_keyboard.h"

#include "machine/machine.h"

namespace karomix::machine {

bool bios_keyboard_store(Machine& machine, std::uint16_t key_word) {
    BiosKeyboard& keyboard = machine.bios_keyboard;
    const int next = (keyboard.tail + 1) % static_cast<int>(keyboard.buffer.size());
    if (next == keyboard.head) {
        speaker_beep(machine);
        return false;
    }
    keyboard.buffer[keyboard.tail] = key_word;
    keyboard.tail = next;
    return true;
}

bool bios_key_waiting(Machine& machine, bool /*extended*/, std::uint16_t* key_word) {
    machine.spend(Cost::bios_call);
    const BiosKeyboard& keyboard = machine.bios_keyboard;
    if (keyboard.empty()) return false;
    *key_word = keyboard.buffer[keyboard.head];
    return true;
}

std::uint16_t bios_read_key(Machine& machine, bool /*extended*/) {
    machine.spend(Cost::bios_call);
    BiosKeyboard& keyboard = machine.bios_keyboard;
    machine.wait_until([&] { return !keyboard.empty(); });
    const std::uint16_t word = keyboard.buffer[keyboard.head];
    keyboard.head = (keyboard.head + 1) % static_cast<int>(keyboard.buffer.size());
    return word;
}

// Only plain make codes of the main block for now: the full translation of
// shift states and extended keys comes with the keyboard.
void bios_keyboard_interrupt(Machine& machine) {
    const std::uint8_t byte = machine.keyboard_controller.last_byte;
    if (byte >= 0x80) return;
    bios_keyboard_store(machine, static_cast<std::uint16_t>(byte << 8));
}

}  // namespace karomix::machine
