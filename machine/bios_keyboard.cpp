#include "machine/bios_keyboard.h"

#include <optional>

#include "machine/machine.h"

namespace karomix::machine {

namespace {

// Key words of one key on the US layout, by the shift state: scan code in the
// high byte, character in the low byte; 0 where the combination gives no key.
// A character of F0h marks a combination that only the extended services report.
struct KeyWords {
    std::uint16_t plain, shift, ctrl, alt;
};

constexpr KeyWords none{0, 0, 0, 0};

constexpr KeyWords function_key(int index) {
    return {static_cast<std::uint16_t>((0x3B + index) << 8), static_cast<std::uint16_t>((0x54 + index) << 8),
            static_cast<std::uint16_t>((0x5E + index) << 8), static_cast<std::uint16_t>((0x68 + index) << 8)};
}

// Make codes 00h..58h without an E0h prefix. Shift, Ctrl, Alt and the lock
// keys are not in it: they change the shift flags.
constexpr KeyWords main_keys[] = {
    none,                                  // 00
    {0x011B, 0x011B, 0x011B, 0x01F0},      // 01 Esc
    {0x0231, 0x0221, 0x0000, 0x7800},      // 02 1 !
    {0x0332, 0x0340, 0x0300, 0x7900},      // 03 2 @ (Ctrl: the NUL character)
    {0x0433, 0x0423, 0x0000, 0x7A00},      // 04 3 #
    {0x0534, 0x0524, 0x0000, 0x7B00},      // 05 4 $
    {0x0635, 0x0625, 0x0000, 0x7C00},      // 06 5 %
    {0x0736, 0x075E, 0x071E, 0x7D00},      // 07 6 ^
    {0x0837, 0x0826, 0x0000, 0x7E00},      // 08 7 &
    {0x0938, 0x092A, 0x0000, 0x7F00},      // 09 8 *
    {0x0A39, 0x0A28, 0x0000, 0x8000},      // 0A 9 (
    {0x0B30, 0x0B29, 0x0000, 0x8100},      // 0B 0 )
    {0x0C2D, 0x0C5F, 0x0C1F, 0x8200},      // 0C - _
    {0x0D3D, 0x0D2B, 0x0000, 0x8300},      // 0D = +
    {0x0E08, 0x0E08, 0x0E7F, 0x0EF0},      // 0E Backspace
    {0x0F09, 0x0F00, 0x9400, 0xA500},      // 0F Tab
    {0x1071, 0x1051, 0x1011, 0x1000},      // 10 q
    {0x1177, 0x1157, 0x1117, 0x1100},      // 11 w
    {0x1265, 0x1245, 0x1205, 0x1200},      // 12 e
    {0x1372, 0x1352, 0x1312, 0x1300},      // 13 r
    {0x1474, 0x1454, 0x1414, 0x1400},      // 14 t
    {0x1579, 0x1559, 0x1519, 0x1500},      // 15 y
    {0x1675, 0x1655, 0x1615, 0x1600},      // 16 u
    {0x1769, 0x1749, 0x1709, 0x1700},      // 17 i
    {0x186F, 0x184F, 0x180F, 0x1800},      // 18 o
    {0x1970, 0x1950, 0x1910, 0x1900},      // 19 p
    {0x1A5B, 0x1A7B, 0x1A1B, 0x1AF0},      // 1A [ {
    {0x1B5D, 0x1B7D, 0x1B1D, 0x1BF0},      // 1B ] }
    {0x1C0D, 0x1C0D, 0x1C0A, 0x1CF0},      // 1C Enter
    none,                                  // 1D Ctrl
    {0x1E61, 0x1E41, 0x1E01, 0x1E00},      // 1E a
    {0x1F73, 0x1F53, 0x1F13, 0x1F00},      // 1F s
    {0x2064, 0x2044, 0x2004, 0x2000},      // 20 d
    {0x2166, 0x2146, 0x2106, 0x2100},      // 21 f
    {0x2267, 0x2247, 0x2207, 0x2200},      // 22 g
    {0x2368, 0x2348, 0x2308, 0x2300},      // 23 h
    {0x246A, 0x244A, 0x240A, 0x2400},      // 24 j
    {0x256B, 0x254B, 0x250B, 0x2500},      // 25 k
    {0x266C, 0x264C, 0x260C, 0x2600},      // 26 l
    {0x273B, 0x273A, 0x0000, 0x27F0},      // 27 ; :
    {0x2827, 0x2822, 0x0000, 0x28F0},      // 28 ' "
    {0x2960, 0x297E, 0x0000, 0x29F0},      // 29 ` ~
    none,                                  // 2A left Shift
    {0x2B5C, 0x2B7C, 0x2B1C, 0x2BF0},      // 2B \ |
    {0x2C7A, 0x2C5A, 0x2C1A, 0x2C00},      // 2C z
    {0x2D78, 0x2D58, 0x2D18, 0x2D00},      // 2D x
    {0x2E63, 0x2E43, 0x2E03, 0x2E00},      // 2E c
    {0x2F76, 0x2F56, 0x2F16, 0x2F00},      // 2F v
    {0x3062, 0x3042, 0x3002, 0x3000},      // 30 b
    {0x316E, 0x314E, 0x310E, 0x3100},      // 31 n
    {0x326D, 0x324D, 0x320D, 0x3200},      // 32 m
    {0x332C, 0x333C, 0x0000, 0x33F0},      // 33 , <
    {0x342E, 0x343E, 0x0000, 0x34F0},      // 34 . >
    {0x352F, 0x353F, 0x0000, 0x35F0},      // 35 / ?
    none,                                  // 36 right Shift
    {0x372A, 0x372A, 0x9600, 0x37F0},      // 37 keypad *
    none,                                  // 38 Alt
    {0x3920, 0x3920, 0x3920, 0x3920},      // 39 Space
    none,                                  // 3A Caps Lock
    function_key(0), function_key(1), function_key(2), function_key(3), function_key(4),  // 3B..3F F1..F5
    function_key(5), function_key(6), function_key(7), function_key(8), function_key(9),  // 40..44 F6..F10
    none,                                  // 45 Num Lock
    none,                                  // 46 Scroll Lock
    // The keypad: the shift column is the digit, given with Shift or Num Lock.
    {0x4700, 0x4737, 0x7700, 0x0000},      // 47 Home 7
    {0x4800, 0x4838, 0x8D00, 0x0000},      // 48 Up 8
    {0x4900, 0x4939, 0x8400, 0x0000},      // 49 PgUp 9
    {0x4A2D, 0x4A2D, 0x8E00, 0x4AF0},      // 4A keypad -
    {0x4B00, 0x4B34, 0x7300, 0x0000},      // 4B Left 4
    {0x4CF0, 0x4C35, 0x8F00, 0x0000},      // 4C 5
    {0x4D00, 0x4D36, 0x7400, 0x0000},      // 4D Right 6
    {0x4E2B, 0x4E2B, 0x9000, 0x4EF0},      // 4E keypad +
    {0x4F00, 0x4F31, 0x7500, 0x0000},      // 4F End 1
    {0x5000, 0x5032, 0x9100, 0x0000},      // 50 Down 2
    {0x5100, 0x5133, 0x7600, 0x0000},      // 51 PgDn 3
    {0x5200, 0x5230, 0x9200, 0x0000},      // 52 Ins 0
    {0x5300, 0x532E, 0x9300, 0x0000},      // 53 Del .
    none,                                  // 54 SysRq
    none,                                  // 55
    none,                                  // 56
    {0x8500, 0x8700, 0x8900, 0x8B00},      // 57 F11
    {0x8600, 0x8800, 0x8A00, 0x8C00},      // 58 F12
};
static_assert(std::size(main_keys) == 0x59);

// The grey keys of the 101-key layout, sent after E0h; Shift changes nothing.
struct GreyKey {
    std::uint8_t make;
    std::uint16_t plain, ctrl, alt;
};

constexpr GreyKey grey_keys[] = {
    {0x1C, 0xE00D, 0xE00A, 0xA600},  // keypad Enter
    {0x35, 0xE02F, 0x9500, 0xA400},  // keypad /
    {0x47, 0x47E0, 0x77E0, 0x9700},  // Home
    {0x48, 0x48E0, 0x8DE0, 0x9800},  // Up
    {0x49, 0x49E0, 0x84E0, 0x9900},  // PgUp
    {0x4B, 0x4BE0, 0x73E0, 0x9B00},  // Left
    {0x4D, 0x4DE0, 0x74E0, 0x9D00},  // Right
    {0x4F, 0x4FE0, 0x75E0, 0x9F00},  // End
    {0x50, 0x50E0, 0x91E0, 0xA000},  // Down
    {0x51, 0x51E0, 0x76E0, 0xA100},  // PgDn
    {0x52, 0x52E0, 0x92E0, 0xA200},  // Ins
    {0x53, 0x53E0, 0x93E0, 0xA300},  // Del
};

namespace make {
constexpr std::uint8_t ctrl = 0x1D;
constexpr std::uint8_t left_shift = 0x2A;
constexpr std::uint8_t right_shift = 0x36;
constexpr std::uint8_t print_screen = 0x37;  // after E0h; keypad * without it
constexpr std::uint8_t alt = 0x38;
constexpr std::uint8_t caps_lock = 0x3A;
constexpr std::uint8_t num_lock = 0x45;
constexpr std::uint8_t scroll_lock = 0x46;  // after E0h with Ctrl: Break
constexpr std::uint8_t insert = 0x52;
constexpr std::uint8_t del = 0x53;
}  // namespace make

constexpr std::uint8_t release_bit = 0x80;
constexpr std::uint16_t ctrl_print_screen = 0x7200;
constexpr std::uint8_t interrupt_break = 0x1B;
constexpr std::uint8_t only_extended = 0xF0;
constexpr std::uint8_t grey_character = 0xE0;
// Scan codes above this one exist only for the extended services.
constexpr std::uint8_t last_old_scan_code = 0x84;

bool is_letter(std::uint16_t word) {
    const int character = word & 0xFF;
    return character >= 'a' && character <= 'z';
}

// The keypad's digit value of a make code, for Alt + keypad digits.
std::optional<int> keypad_digit(std::uint8_t code) {
    switch (code) {
    case 0x52: return 0;
    case 0x4F: return 1;
    case 0x50: return 2;
    case 0x51: return 3;
    case 0x4B: return 4;
    case 0x4C: return 5;
    case 0x4D: return 6;
    case 0x47: return 7;
    case 0x48: return 8;
    case 0x49: return 9;
    default: return std::nullopt;
    }
}

bool shift_held(const BiosKeyboard& keyboard) {
    return (keyboard.shift_flags & (shift_flag::left_shift | shift_flag::right_shift)) != 0;
}

// Num Lock and Shift cancel each other on the keypad.
bool keypad_gives_digits(const BiosKeyboard& keyboard) {
    return shift_held(keyboard) != ((keyboard.shift_flags & shift_flag::num_lock) != 0);
}

void acknowledge_interrupt(Machine& machine) { machine.out_port(port::interrupt_controller, end_of_interrupt); }

// The hold state of Pause and Ctrl+Num Lock: the BIOS waits inside the keyboard
// interrupt until the next key ends it, so everything but the interrupts stops.
// It ends the interrupt first, so that the next key's interrupt can come.
void hold(Machine& machine) {
    BiosKeyboard& keyboard = machine.bios_keyboard;
    if (keyboard.shift_flags2 & shift_flag2::hold) return;
    keyboard.shift_flags2 |= shift_flag2::hold;
    acknowledge_interrupt(machine);
    machine.wait_paused([&] { return !(keyboard.shift_flags2 & shift_flag2::hold) || machine.quit_requested(); });
    keyboard.shift_flags2 &= static_cast<std::uint8_t>(~shift_flag2::hold);
}

// Ctrl+Break: the type-ahead is thrown away and the break entry 0000h put in its place.
void break_key(Machine& machine) {
    BiosKeyboard& keyboard = machine.bios_keyboard;
    keyboard.head = 0;
    keyboard.tail = 0;
    machine.raise_interrupt(interrupt_break);
    bios_keyboard_store(machine, 0x0000);
}

void set_bits(std::uint8_t& flags, std::uint8_t bits, bool on) {
    flags = on ? static_cast<std::uint8_t>(flags | bits) : static_cast<std::uint8_t>(flags & ~bits);
}

void update_ctrl_alt(BiosKeyboard& keyboard) {
    set_bits(keyboard.shift_flags, shift_flag::ctrl,
             (keyboard.shift_flags2 & shift_flag2::left_ctrl_held) ||
                 (keyboard.flags3 & keyboard_flag3::right_ctrl_held));
    set_bits(keyboard.shift_flags, shift_flag::alt,
             (keyboard.shift_flags2 & shift_flag2::left_alt_held) ||
                 (keyboard.flags3 & keyboard_flag3::right_alt_held));
}

void store_translated(Machine& machine, std::uint8_t code, bool grey);

// Caps Lock, Num Lock, Scroll Lock and Insert: a press toggles the state once,
// however long the key is held. With Ctrl they are ordinary keys (Ctrl+Num
// Lock holds, Ctrl+Scroll Lock breaks). Returns whether the byte is done.
bool toggle_key(Machine& machine, std::uint8_t code, bool grey, bool release) {
    BiosKeyboard& keyboard = machine.bios_keyboard;
    std::uint8_t state = 0, held = 0;
    switch (code) {
    case make::caps_lock: state = shift_flag::caps_lock; held = shift_flag2::caps_lock_held; break;
    case make::num_lock: state = shift_flag::num_lock; held = shift_flag2::num_lock_held; break;
    case make::scroll_lock: state = shift_flag::scroll_lock; held = shift_flag2::scroll_lock_held; break;
    case make::insert: state = shift_flag::insert; held = shift_flag2::insert_held; break;
    default: return false;
    }
    if (grey && code != make::insert) return false;
    if (release) {
        keyboard.shift_flags2 &= static_cast<std::uint8_t>(~held);
        return true;
    }
    if (keyboard.shift_flags & shift_flag::ctrl) return false;
    if (code == make::insert) {
        // Alt with the keypad's 0 is a digit of a typed code; so is the 0 itself.
        if (keyboard.shift_flags & shift_flag::alt) return false;
        if (!grey && keypad_gives_digits(keyboard)) return false;
    }
    if (keyboard.shift_flags2 & held) return true;
    keyboard.shift_flags2 |= held;
    keyboard.shift_flags ^= state;
    if (code == make::insert) store_translated(machine, code, grey);
    return true;
}

// Shift, Ctrl and Alt: their held bits. Returns whether the byte was one of them.
bool shift_key(Machine& machine, std::uint8_t code, bool grey, bool release) {
    BiosKeyboard& keyboard = machine.bios_keyboard;
    switch (code) {
    case make::left_shift:
    case make::right_shift:
        // After E0h these are the fake Shifts that some grey keys send around themselves.
        if (!grey) {
            set_bits(keyboard.shift_flags,
                     code == make::left_shift ? shift_flag::left_shift : shift_flag::right_shift, !release);
        }
        return true;
    case make::ctrl:
        if (grey) set_bits(keyboard.flags3, keyboard_flag3::right_ctrl_held, !release);
        else set_bits(keyboard.shift_flags2, shift_flag2::left_ctrl_held, !release);
        update_ctrl_alt(keyboard);
        return true;
    case make::alt:
        if (grey) set_bits(keyboard.flags3, keyboard_flag3::right_alt_held, !release);
        else set_bits(keyboard.shift_flags2, shift_flag2::left_alt_held, !release);
        update_ctrl_alt(keyboard);
        if (release && keyboard.alt_input != 0) {
            const std::uint8_t typed = keyboard.alt_input;
            keyboard.alt_input = 0;
            bios_keyboard_store(machine, typed);
        }
        return true;
    default:
        return false;
    }
}

const GreyKey* find_grey_key(std::uint8_t code) {
    for (const GreyKey& key : grey_keys) {
        if (key.make == code) return &key;
    }
    return nullptr;
}

void store_translated(Machine& machine, std::uint8_t code, bool grey) {
    BiosKeyboard& keyboard = machine.bios_keyboard;
    const std::uint8_t flags = keyboard.shift_flags;
    const GreyKey* grey_key = grey ? find_grey_key(code) : nullptr;
    const KeyWords& words = code < std::size(main_keys) ? main_keys[code] : none;
    std::uint16_t word = 0;
    if (flags & shift_flag::alt) {
        if (!grey) {
            if (const auto digit = keypad_digit(code)) {
                keyboard.alt_input = static_cast<std::uint8_t>(keyboard.alt_input * 10 + *digit);
                return;
            }
        }
        keyboard.alt_input = 0;
        // Ctrl+Alt+Del would restart the machine; this one does not.
        if ((flags & shift_flag::ctrl) && code == make::del) return;
        if (grey) word = grey_key ? grey_key->alt : 0;
        else word = words.alt;
    } else if (flags & shift_flag::ctrl) {
        if (code == make::scroll_lock) {
            break_key(machine);
            return;
        }
        if (code == make::num_lock && !grey) {
            hold(machine);
            return;
        }
        if (grey) word = code == make::print_screen ? ctrl_print_screen : grey_key ? grey_key->ctrl : 0;
        else word = words.ctrl;
    } else if (grey) {
        // Print Screen alone would print the screen through INT 05h; nothing is stored.
        word = grey_key ? grey_key->plain : 0;
    } else if (is_letter(words.plain)) {
        const bool upper = shift_held(keyboard) != ((flags & shift_flag::caps_lock) != 0);
        word = upper ? words.shift : words.plain;
    } else if (keypad_digit(code) || code == make::del) {
        word = keypad_gives_digits(keyboard) ? words.shift : words.plain;
    } else {
        word = shift_held(keyboard) ? words.shift : words.plain;
    }
    if (word != 0) bios_keyboard_store(machine, word);
}

// The forms in which the old and the extended services report a stored word;
// nothing when the old services do not report it at all.
std::optional<std::uint16_t> reported_word(std::uint16_t word, bool extended) {
    const std::uint8_t scan = word >> 8;
    const std::uint8_t character = word & 0xFF;
    if (extended) {
        if (character == only_extended && scan != 0) return static_cast<std::uint16_t>(word & 0xFF00);
        return word;
    }
    // Keypad Enter and / are stored with E0h as their scan code.
    if (scan == grey_character) return static_cast<std::uint16_t>(((character == '/' ? 0x35 : 0x1C) << 8) | character);
    if (scan > last_old_scan_code) return std::nullopt;
    if (character == only_extended && scan != 0) return std::nullopt;
    if (character == grey_character && scan != 0) return static_cast<std::uint16_t>(word & 0xFF00);
    return word;
}

void drop_head(BiosKeyboard& keyboard) {
    keyboard.head = (keyboard.head + 1) % static_cast<int>(keyboard.buffer.size());
}

// The next word as the service reports it; the old services drop what they do not report.
std::optional<std::uint16_t> next_reported(BiosKeyboard& keyboard, bool extended) {
    while (!keyboard.empty()) {
        if (const auto word = reported_word(keyboard.buffer[keyboard.head], extended)) return word;
        drop_head(keyboard);
    }
    return std::nullopt;
}

}  // namespace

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

bool bios_key_waiting(Machine& machine, bool extended, std::uint16_t* key_word) {
    machine.spend(Cost::bios_call);
    const auto word = next_reported(machine.bios_keyboard, extended);
    if (!word) return false;
    *key_word = *word;
    return true;
}

std::uint16_t bios_read_key(Machine& machine, bool extended) {
    machine.spend(Cost::bios_call);
    BiosKeyboard& keyboard = machine.bios_keyboard;
    std::optional<std::uint16_t> word;
    machine.idle_until([&] {
        word = next_reported(keyboard, extended);
        return word.has_value() || machine.quit_requested();
    });
    if (!word) return 0x0000;
    drop_head(keyboard);
    return *word;
}

void bios_keyboard_interrupt(Machine& machine) {
    BiosKeyboard& keyboard = machine.bios_keyboard;
    const std::uint8_t byte = machine.in_port(0x60);
    if (byte == 0xE0) {
        keyboard.e0_prefix = true;
        return;
    }
    if (byte == 0xE1) {
        // E1 1D 45, E1 9D C5: the Pause key, which has no release of its own.
        keyboard.e1_bytes_left = 2;
        return;
    }
    const bool grey = keyboard.e0_prefix;
    keyboard.e0_prefix = false;
    const bool release = (byte & release_bit) != 0;
    const std::uint8_t code = byte & static_cast<std::uint8_t>(~release_bit);
    if (keyboard.e1_bytes_left == 2 && code == make::ctrl) {
        keyboard.e1_bytes_left = 1;
        return;
    }
    if (keyboard.e1_bytes_left == 1 && code == make::num_lock) {
        keyboard.e1_bytes_left = 0;
        if (!release) hold(machine);
        return;
    }
    // A byte that does not continue the sequence (one was taken on the way) is a key of its own.
    keyboard.e1_bytes_left = 0;
    if (shift_key(machine, code, grey, release)) return;
    if (toggle_key(machine, code, grey, release)) return;
    if (release) return;
    if (keyboard.shift_flags2 & shift_flag2::hold) {
        // Any key but Num Lock ends the hold, and is itself forgotten.
        if (code != make::num_lock) keyboard.shift_flags2 &= static_cast<std::uint8_t>(~shift_flag2::hold);
        return;
    }
    store_translated(machine, code, grey);
}

}  // namespace karomix::machine
