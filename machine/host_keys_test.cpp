#include "machine/host_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/machine.h"

namespace karomix::machine {
namespace {

enum class Action { down, up };

struct KeyAction {
    Action action;
    HostKey key;
};

// The bytes the keyboard sends for a run of key actions, as the keyboard interrupt sees them.
std::vector<std::uint8_t> bytes_sent(const std::vector<KeyAction>& actions) {
    Machine machine;
    std::vector<std::uint8_t> bytes;
    for (const KeyAction& a : actions) {
        machine.vector(interrupt::keyboard) = [&](Machine& m) { bytes.push_back(m.in_port(0x60)); };
        if (a.action == Action::down) host_key_down(machine, a.key);
        else host_key_up(machine, a.key);
    }
    return bytes;
}

struct BytesCase {
    std::string what;
    std::vector<KeyAction> actions;
    std::vector<std::uint8_t> bytes;
};

TEST(HostKeys, SendScanCodeSetOneBytes) {
    using enum HostKey;
    const Action press = Action::down, release = Action::up;
    const BytesCase cases[] = {
        {"a press and release", {{press, a}, {release, a}}, {0x1E, 0x9E}},
        {"a held: typematic repeat is the make code again",
         {{press, a}, {press, a}, {release, a}}, {0x1E, 0x1E, 0x9E}},
        {"q", {{press, q}, {release, q}}, {0x10, 0x90}},
        {"grey Up after E0", {{press, up}, {release, up}}, {0xE0, 0x48, 0xE0, 0xC8}},
        {"keypad 8 without E0", {{press, kp8}, {release, kp8}}, {0x48, 0xC8}},
        {"right Ctrl", {{press, rctrl}, {release, rctrl}}, {0xE0, 0x1D, 0xE0, 0x9D}},
        {"right Alt", {{press, ralt}}, {0xE0, 0x38}},
        {"keypad Enter", {{press, kpenter}}, {0xE0, 0x1C}},
        {"keypad /", {{press, kpslash}}, {0xE0, 0x35}},
        {"F11, F12", {{press, f11}, {press, f12}}, {0x57, 0x58}},
        {"Pause: whole sequence at the press, nothing at the release",
         {{press, pause}, {release, pause}}, {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}},
        {"Pause does not repeat", {{press, pause}, {press, pause}}, {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}},
        {"Ctrl+Pause is Break", {{press, lctrl}, {press, pause}, {release, pause}, {release, lctrl}},
         {0x1D, 0xE0, 0x46, 0xE0, 0xC6, 0x9D}},
        {"Print Screen alone, in its fake Shift", {{press, printscreen}, {release, printscreen}},
         {0xE0, 0x2A, 0xE0, 0x37, 0xE0, 0xB7, 0xE0, 0xAA}},
        {"Ctrl+Print Screen", {{press, lctrl}, {press, printscreen}, {release, printscreen}},
         {0x1D, 0xE0, 0x37, 0xE0, 0xB7}},
        {"Alt+Print Screen is SysRq", {{press, lalt}, {press, printscreen}, {release, printscreen}}, {0x38, 0x54, 0xD4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(bytes_sent(c.actions), c.bytes);
    }
}

TEST(HostKeys, EveryScriptNameFindsItsKey) {
    const char* names[] = {
        "a", "m", "z", "0", "5", "9", "f1", "f10", "f12", "enter", "esc", "space", "backspace", "tab",
        "lshift", "rshift", "lctrl", "rctrl", "lalt", "ralt", "capslock", "numlock", "scrolllock",
        "up", "down", "left", "right", "home", "end", "pgup", "pgdn", "ins", "del", "printscreen", "pause",
        "minus", "equals", "lbracket", "rbracket", "backslash", "semicolon", "apostrophe", "grave",
        "comma", "period", "slash", "kp0", "kp9", "kpplus", "kpminus", "kpstar", "kpslash", "kpperiod", "kpenter",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const auto key = host_key_from_name(name);
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(host_key_name(*key), name);
    }
    for (std::size_t i = 0; i < host_key_count; ++i) {
        const auto key = static_cast<HostKey>(i);
        EXPECT_EQ(host_key_from_name(host_key_name(key)), key) << host_key_name(key);
    }
    EXPECT_EQ(host_key_from_name("f13"), std::nullopt);
    EXPECT_EQ(host_key_from_name("A"), std::nullopt);
    EXPECT_EQ(host_key_from_name(""), std::nullopt);
    EXPECT_EQ(host_key_from_name("5"), HostKey::digit5);
}

TEST(HostKeys, CharactersOnTheUsLayout) {
    struct Case {
        char character;
        HostKey key;
        bool shift;
    };
    const Case cases[] = {
        {'a', HostKey::a, false},         {'Q', HostKey::q, true},          {'0', HostKey::digit0, false},
        {'@', HostKey::digit2, true},     {')', HostKey::digit0, true},     {' ', HostKey::space, false},
        {'\n', HostKey::enter, false},    {'"', HostKey::apostrophe, true}, {'~', HostKey::grave, true},
        {',', HostKey::comma, false},     {'?', HostKey::slash, true},      {'_', HostKey::minus, true},
        {'|', HostKey::backslash, true},  {'{', HostKey::lbracket, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.character));
        const auto typed = host_key_for_character(c.character);
        ASSERT_TRUE(typed.has_value());
        EXPECT_EQ(typed->key, c.key);
        EXPECT_EQ(typed->shift, c.shift);
    }
    EXPECT_FALSE(host_key_for_character('\x80').has_value());
    EXPECT_FALSE(host_key_for_character('\x01').has_value());
}

}  // namespace
}  // namespace karomix::machine
