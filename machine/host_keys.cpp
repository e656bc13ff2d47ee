#include "machine/host_keys.h"

#include <array>

#include "machine/machine.h"

namespace karomix::machine {

namespace {

struct KeyBytes {
    std::string_view name;
    std::uint8_t make;
    bool grey;  // a key of the 101-key layout that shares its make code: sent after E0h
};

constexpr std::array<KeyBytes, host_key_count> key_table = {{
    {"a", 0x1E, false}, {"b", 0x30, false}, {"c", 0x2E, false}, {"d", 0x20, false},
    {"e", 0x12, false}, {"f", 0x21, false}, {"g", 0x22, false}, {"h", 0x23, false},
    {"i", 0x17, false}, {"j", 0x24, false}, {"k", 0x25, false}, {"l", 0x26, false},
    {"m", 0x32, false}, {"n", 0x31, false}, {"o", 0x18, false}, {"p", 0x19, false},
    {"q", 0x10, false}, {"r", 0x13, false}, {"s", 0x1F, false}, {"t", 0x14, false},
    {"u", 0x16, false}, {"v", 0x2F, false}, {"w", 0x11, false}, {"x", 0x2D, false},
    {"y", 0x15, false}, {"z", 0x2C, false},
    {"0", 0x0B, false}, {"1", 0x02, false}, {"2", 0x03, false}, {"3", 0x04, false},
    {"4", 0x05, false}, {"5", 0x06, false}, {"6", 0x07, false}, {"7", 0x08, false},
    {"8", 0x09, false}, {"9", 0x0A, false},
    {"f1", 0x3B, false}, {"f2", 0x3C, false}, {"f3", 0x3D, false}, {"f4", 0x3E, false},
    {"f5", 0x3F, false}, {"f6", 0x40, false}, {"f7", 0x41, false}, {"f8", 0x42, false},
    {"f9", 0x43, false}, {"f10", 0x44, false}, {"f11", 0x57, false}, {"f12", 0x58, false},
    {"enter", 0x1C, false}, {"esc", 0x01, false}, {"space", 0x39, false},
    {"backspace", 0x0E, false}, {"tab", 0x0F, false},
    {"lshift", 0x2A, false}, {"rshift", 0x36, false}, {"lctrl", 0x1D, false}, {"rctrl", 0x1D, true},
    {"lalt", 0x38, false}, {"ralt", 0x38, true},
    {"capslock", 0x3A, false}, {"numlock", 0x45, false}, {"scrolllock", 0x46, false},
    {"up", 0x48, true}, {"down", 0x50, true}, {"left", 0x4B, true}, {"right", 0x4D, true},
    {"home", 0x47, true}, {"end", 0x4F, true}, {"pgup", 0x49, true}, {"pgdn", 0x51, true},
    {"ins", 0x52, true}, {"del", 0x53, true},
    {"printscreen", 0x37, true}, {"pause", 0x45, false},
    {"minus", 0x0C, false}, {"equals", 0x0D, false}, {"lbracket", 0x1A, false},
    {"rbracket", 0x1B, false}, {"backslash", 0x2B, false}, {"semicolon", 0x27, false},
    {"apostrophe", 0x28, false}, {"grave", 0x29, false}, {"comma", 0x33, false},
    {"period", 0x34, false}, {"slash", 0x35, false},
    {"kp0", 0x52, false}, {"kp1", 0x4F, false}, {"kp2", 0x50, false}, {"kp3", 0x51, false},
    {"kp4", 0x4B, false}, {"kp5", 0x4C, false}, {"kp6", 0x4D, false}, {"kp7", 0x47, false},
    {"kp8", 0x48, false}, {"kp9", 0x49, false},
    {"kpplus", 0x4E, false}, {"kpminus", 0x4A, false}, {"kpstar", 0x37, false},
    {"kpslash", 0x35, true}, {"kpperiod", 0x53, false}, {"kpenter", 0x1C, true},
}};

static_assert(host_key_count <= KeyboardController{}.keys_down.size());

constexpr std::uint8_t prefix_e0 = 0xE0;
constexpr std::uint8_t prefix_e1 = 0xE1;
constexpr std::uint8_t release_bit = 0x80;
constexpr std::uint8_t make_sysrq = 0x54;    // Alt + Print Screen
constexpr std::uint8_t make_break = 0x46;    // Ctrl + Pause, sent after E0h
constexpr std::uint8_t make_fake_shift = 0x2A;  // E0 2A: a left Shift the BIOS ignores

const KeyBytes& bytes_of(HostKey key) { return key_table[static_cast<std::size_t>(key)]; }

bool is_down(const Machine& machine, HostKey key) {
    return machine.keyboard_controller.keys_down.test(static_cast<std::size_t>(key));
}

bool any_down(const Machine& machine, HostKey first, HostKey second) {
    return is_down(machine, first) || is_down(machine, second);
}

void send(Machine& machine, std::uint8_t byte) { keyboard_send_byte(machine, byte); }

void send_code(Machine& machine, const KeyBytes& bytes, bool release) {
    if (bytes.grey) send(machine, prefix_e0);
    send(machine, release ? static_cast<std::uint8_t>(bytes.make | release_bit) : bytes.make);
}

// Print Screen has three forms on a 101-key keyboard: alone it comes wrapped in
// a fake Shift, with Shift or Ctrl bare, with Alt as SysRq.
void send_print_screen(Machine& machine, bool release, bool repeat) {
    if (any_down(machine, HostKey::lalt, HostKey::ralt)) {
        send(machine, release ? make_sysrq | release_bit : make_sysrq);
        return;
    }
    const bool bare = repeat || any_down(machine, HostKey::lshift, HostKey::rshift) ||
                      any_down(machine, HostKey::lctrl, HostKey::rctrl);
    if (release) {
        send(machine, prefix_e0);
        send(machine, 0x37 | release_bit);
        if (!bare) {
            send(machine, prefix_e0);
            send(machine, make_fake_shift | release_bit);
        }
        return;
    }
    if (!bare) {
        send(machine, prefix_e0);
        send(machine, make_fake_shift);
    }
    send(machine, prefix_e0);
    send(machine, 0x37);
}

// Pause sends its whole make-and-release sequence at the press and does not
// repeat; with Ctrl it is Break.
void send_pause(Machine& machine) {
    if (any_down(machine, HostKey::lctrl, HostKey::rctrl)) {
        for (std::uint8_t byte : {prefix_e0, make_break, prefix_e0, std::uint8_t{make_break | release_bit}}) {
            send(machine, byte);
        }
        return;
    }
    for (std::uint8_t byte : {prefix_e1, std::uint8_t{0x1D}, std::uint8_t{0x45}, prefix_e1, std::uint8_t{0x9D},
                              std::uint8_t{0xC5}}) {
        send(machine, byte);
    }
}

struct CharacterKey {
    char character;
    HostKey key;
    bool shift;
};

constexpr std::array<CharacterKey, 47> character_table = {{
    {' ', HostKey::space, false},     {'\n', HostKey::enter, false},    {'\r', HostKey::enter, false},
    {'\t', HostKey::tab, false},      {'\b', HostKey::backspace, false},
    {'-', HostKey::minus, false},     {'_', HostKey::minus, true},      {'=', HostKey::equals, false},
    {'+', HostKey::equals, true},     {'[', HostKey::lbracket, false},  {'{', HostKey::lbracket, true},
    {']', HostKey::rbracket, false},  {'}', HostKey::rbracket, true},   {'\\', HostKey::backslash, false},
    {'|', HostKey::backslash, true},  {';', HostKey::semicolon, false}, {':', HostKey::semicolon, true},
    {'\'', HostKey::apostrophe, false}, {'"', HostKey::apostrophe, true}, {'`', HostKey::grave, false},
    {'~', HostKey::grave, true},      {',', HostKey::comma, false},     {'<', HostKey::comma, true},
    {'.', HostKey::period, false},    {'>', HostKey::period, true},     {'/', HostKey::slash, false},
    {'?', HostKey::slash, true},
    {')', HostKey::digit0, true},     {'!', HostKey::digit1, true},     {'@', HostKey::digit2, true},
    {'#', HostKey::digit3, true},     {'$', HostKey::digit4, true},     {'%', HostKey::digit5, true},
    {'^', HostKey::digit6, true},     {'&', HostKey::digit7, true},     {'*', HostKey::digit8, true},
    {'(', HostKey::digit9, true},
    {'0', HostKey::digit0, false},    {'1', HostKey::digit1, false},    {'2', HostKey::digit2, false},
    {'3', HostKey::digit3, false},    {'4', HostKey::digit4, false},    {'5', HostKey::digit5, false},
    {'6', HostKey::digit6, false},    {'7', HostKey::digit7, false},    {'8', HostKey::digit8, false},
    {'9', HostKey::digit9, false},
}};

}  // namespace

std::string_view host_key_name(HostKey key) { return bytes_of(key).name; }

std::optional<HostKey> host_key_from_name(std::string_view name) {
    for (std::size_t i = 0; i < key_table.size(); ++i) {
        if (key_table[i].name == name) return static_cast<HostKey>(i);
    }
    return std::nullopt;
}

void host_key_down(Machine& machine, HostKey key) {
    const bool repeat = is_down(machine, key);
    machine.keyboard_controller.keys_down.set(static_cast<std::size_t>(key));
    switch (key) {
    case HostKey::pause:
        if (!repeat) send_pause(machine);
        break;
    case HostKey::printscreen:
        send_print_screen(machine, false, repeat);
        break;
    default:
        send_code(machine, bytes_of(key), false);
        break;
    }
}

void host_key_up(Machine& machine, HostKey key) {
    switch (key) {
    case HostKey::pause:
        break;
    case HostKey::printscreen:
        send_print_screen(machine, true, false);
        break;
    default:
        send_code(machine, bytes_of(key), true);
        break;
    }
    machine.keyboard_controller.keys_down.reset(static_cast<std::size_t>(key));
}

std::optional<TypedCharacter> host_key_for_character(char character) {
    if (character >= 'a' && character <= 'z') {
        return TypedCharacter{static_cast<HostKey>(static_cast<int>(HostKey::a) + (character - 'a')), false};
    }
    if (character >= 'A' && character <= 'Z') {
        return TypedCharacter{static_cast<HostKey>(static_cast<int>(HostKey::a) + (character - 'A')), true};
    }
    for (const CharacterKey& entry : character_table) {
        if (entry.character == character) return TypedCharacter{entry.key, entry.shift};
    }
    return std::nullopt;
}

}  // namespace karomix::machine
