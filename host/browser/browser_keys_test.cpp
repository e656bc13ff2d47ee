#include "host/browser/browser_keys.h"

#include <gtest/gtest.h>

namespace karomix::host {
namespace {

using machine::HostKey;

TEST(BrowserKeys, EveryCodeNamesTheKeyAtItsPlace) {
    const std::pair<const char*, HostKey> cases[] = {
        {"KeyA", HostKey::a},           {"KeyZ", HostKey::z},          {"KeyQ", HostKey::q},
        {"Digit0", HostKey::digit0},    {"Digit9", HostKey::digit9},   {"F1", HostKey::f1},
        {"F10", HostKey::f10},          {"F12", HostKey::f12},         {"Numpad0", HostKey::kp0},
        {"Numpad7", HostKey::kp7},      {"NumpadEnter", HostKey::kpenter}, {"Enter", HostKey::enter},
        {"ShiftLeft", HostKey::lshift}, {"AltRight", HostKey::ralt},   {"Quote", HostKey::apostrophe},
        {"Backquote", HostKey::grave},  {"Equal", HostKey::equals},    {"Pause", HostKey::pause},
        {"PrintScreen", HostKey::printscreen}, {"NumLock", HostKey::numlock},
    };
    for (const auto& [code, key] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(host_key_for_code(code), key);
    }
}

TEST(BrowserKeys, CodesOfNoPcKeyAndNearMissesGiveNothing) {
    for (const char* code : {"", "Key", "Keya", "KeyAA", "Digit", "Digit10", "F0", "F13", "F01", "Numpad10",
                             "IntlBackslash", "MetaLeft", "ContextMenu", "enter"}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(host_key_for_code(code), std::nullopt);
    }
}

// Every key a script can name has a code: no key is out of reach from a browser.
TEST(BrowserKeys, EveryPcKeyHasACode) {
    std::array<bool, machine::host_key_count> reached{};
    const char* codes[] = {"Enter", "Escape", "Space", "Backspace", "Tab", "ShiftLeft", "ShiftRight",
                           "ControlLeft", "ControlRight", "AltLeft", "AltRight", "CapsLock", "NumLock",
                           "ScrollLock", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Home", "End",
                           "PageUp", "PageDown", "Insert", "Delete", "PrintScreen", "Pause", "Minus", "Equal",
                           "BracketLeft", "BracketRight", "Backslash", "Semicolon", "Quote", "Backquote",
                           "Comma", "Period", "Slash", "NumpadAdd", "NumpadSubtract", "NumpadMultiply",
                           "NumpadDivide", "NumpadDecimal", "NumpadEnter"};
    for (const char* code : codes) reached[static_cast<std::size_t>(*host_key_for_code(code))] = true;
    for (char c = 'A'; c <= 'Z'; ++c) reached[static_cast<std::size_t>(*host_key_for_code(std::string("Key") + c))] = true;
    for (int n = 0; n <= 9; ++n) {
        reached[static_cast<std::size_t>(*host_key_for_code("Digit" + std::to_string(n)))] = true;
        reached[static_cast<std::size_t>(*host_key_for_code("Numpad" + std::to_string(n)))] = true;
    }
    for (int n = 1; n <= 12; ++n) reached[static_cast<std::size_t>(*host_key_for_code("F" + std::to_string(n)))] = true;
    for (std::size_t i = 0; i < reached.size(); ++i) {
        EXPECT_TRUE(reached[i]) << machine::host_key_name(static_cast<HostKey>(i));
    }
}

}  // namespace
}  // namespace karomix::host
