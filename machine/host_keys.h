// The keyboard itself: host keys, by the names input scripts use, turned into
// the PC's scan-code set 1 bytes that it sends to the keyboard controller.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace karomix::machine {

class Machine;

enum class HostKey : std::uint8_t {
    a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s, t, u, v, w, x, y, z,
    digit0, digit1, digit2, digit3, digit4, digit5, digit6, digit7, digit8, digit9,
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
    enter, esc, space, backspace, tab,
    lshift, rshift, lctrl, rctrl, lalt, ralt,
    capslock, numlock, scrolllock,
    up, down, left, right, home, end, pgup, pgdn, ins, del,
    printscreen, pause,
    minus, equals, lbracket, rbracket, backslash, semicolon, apostrophe, grave, comma, period, slash,
    kp0, kp1, kp2, kp3, kp4, kp5, kp6, kp7, kp8, kp9,
    kpplus, kpminus, kpstar, kpslash, kpperiod, kpenter,
    count_
};

constexpr std::size_t host_key_count = static_cast<std::size_t>(HostKey::count_);

// The script name of a key ("a", "0", "f1", "lshift", "kpenter"...).
std::string_view host_key_name(HostKey key);
std::optional<HostKey> host_key_from_name(std::string_view name);

// A key goes down: its make code (E0h first for the grey keys). Pressing a key
// that is already down is a typematic repeat and sends the make code again.
void host_key_down(Machine& machine, HostKey key);
// A key comes up: its make code + 128. Pause sends nothing on release.
void host_key_up(Machine& machine, HostKey key);

// Which key types a character on the US layout, and whether Shift is needed.
// '\n' is Enter, '\t' Tab, '\b' Backspace; nothing for characters no key types.
struct TypedCharacter {
    HostKey key;
    bool shift;
};
std::optional<TypedCharacter> host_key_for_character(char character);

}  // namespace karomix::machine
