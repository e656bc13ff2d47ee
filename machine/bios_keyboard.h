// The BIOS keyboard: shift flags, the 16-word type-ahead buffer, the default
// keyboard interrupt handler and the INT 16h services.
#pragma once
#include <array>
#include <cstdint>

namespace karomix::machine {

class Machine;

struct BiosKeyboard {
    // Circular buffer of key words (scan code high byte, character low byte);
    // like the BIOS it holds at most 15 keys, one slot always stays free.
    std::array<std::uint16_t, 16> buffer{};
    int head = 0;
    int tail = 0;
    std::uint8_t shift_flags = 0;   // 0040h:0017h
    std::uint8_t shift_flags2 = 0;  // 0040h:0018h
    bool e0_prefix = false;         // the last byte was E0h
    int e1_bytes_left = 0;          // bytes of an E1h sequence still to come
    bool enhanced = true;           // a 101-key keyboard is fitted

    bool empty() const { return head == tail; }
};

// Puts a key word into the buffer; false (and a beep) when the buffer is full.
bool bios_keyboard_store(Machine& machine, std::uint16_t key_word);
// INT 16h function 01h / 11h: the next key word, if any, without taking it.
bool bios_key_waiting(Machine& machine, bool extended, std::uint16_t* key_word);
// INT 16h function 00h / 10h: takes the next key word; waits for one if none is there.
std::uint16_t bios_read_key(Machine& machine, bool extended);
// The BIOS handler of the keyboard interrupt (09h): reads port 60h and
// translates the byte into shift flags and key words.
void bios_keyboard_interrupt(Machine& machine);

}  // namespace karomix::machine
