// The BIOS keyboard: shift flags, the 16-word type-ahead buffer, the default
// keyboard interrupt handler and the INT 16h services.
#pragma once
#include <array>
#include <cstdint>

namespace karomix::machine {

class Machine;

// Bits of the shift flags at 0040h:0017h.
namespace shift_flag {
constexpr std::uint8_t right_shift = 0x01;
constexpr std::uint8_t left_shift = 0x02;
constexpr std::uint8_t ctrl = 0x04;  // either Ctrl held
constexpr std::uint8_t alt = 0x08;   // either Alt held
constexpr std::uint8_t scroll_lock = 0x10;
constexpr std::uint8_t num_lock = 0x20;
constexpr std::uint8_t caps_lock = 0x40;
constexpr std::uint8_t insert = 0x80;
}  // namespace shift_flag

// Bits of the second shift flags at 0040h:0018h.
namespace shift_flag2 {
constexpr std::uint8_t left_ctrl_held = 0x01;
constexpr std::uint8_t left_alt_held = 0x02;
constexpr std::uint8_t sysreq_held = 0x04;
constexpr std::uint8_t hold = 0x08;  // the Pause key's hold state
constexpr std::uint8_t scroll_lock_held = 0x10;
constexpr std::uint8_t num_lock_held = 0x20;
constexpr std::uint8_t caps_lock_held = 0x40;
constexpr std::uint8_t insert_held = 0x80;
}  // namespace shift_flag2

// Bits of the 101-key keyboard's flags at 0040h:0096h.
namespace keyboard_flag3 {
constexpr std::uint8_t right_ctrl_held = 0x04;
constexpr std::uint8_t right_alt_held = 0x08;
}  // namespace keyboard_flag3

struct BiosKeyboard {
    // Circular buffer of key words (scan code high byte, character low byte);
    // like the BIOS it holds at most 15 keys, one slot always stays free.
    std::array<std::uint16_t, 16> buffer{};
    int head = 0;
    int tail = 0;
    std::uint8_t shift_flags = 0;   // 0040h:0017h
    std::uint8_t shift_flags2 = 0;  // 0040h:0018h
    std::uint8_t flags3 = 0;        // 0040h:0096h
    std::uint8_t alt_input = 0;     // 0040h:0019h: the code typed so far with Alt and the keypad
    bool e0_prefix = false;         // the last byte was E0h
    int e1_bytes_left = 0;          // bytes of an E1h sequence still to come
    bool enhanced = true;           // a 101-key keyboard is fitted

    bool empty() const { return head == tail; }
};

// Puts a key word into the buffer; false (and a beep) when the buffer is full.
bool bios_keyboard_store(Machine& machine, std::uint16_t key_word);
// INT 16h function 01h / 11h: the next key word, if any, without taking it.
// The old function first drops the keys only the extended one reports (F11,
// F12 and the like) and reports the grey keys with character 00h; the extended
// one reports them with E0h.
bool bios_key_waiting(Machine& machine, bool extended, std::uint16_t* key_word);
// INT 16h function 00h / 10h: takes the next key word, in the same forms; waits
// for one if none is there. Gives 0000h if the host asks to quit meanwhile.
std::uint16_t bios_read_key(Machine& machine, bool extended);
// The BIOS handler of the keyboard interrupt (09h): reads port 60h and
// translates the byte into shift flags and key words.
void bios_keyboard_interrupt(Machine& machine);

}  // namespace karomix::machine
