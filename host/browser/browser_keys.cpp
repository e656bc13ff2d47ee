#include "host/browser/browser_keys.h"

#include <array>

namespace karomix::host {

namespace {

using machine::HostKey;

struct CodeKey {
    std::string_view code;
    HostKey key;
};

constexpr CodeKey named_codes[] = {
    {"Enter", HostKey::enter}, {"Escape", HostKey::esc}, {"Space", HostKey::space},
    {"Backspace", HostKey::backspace}, {"Tab", HostKey::tab},
    {"ShiftLeft", HostKey::lshift}, {"ShiftRight", HostKey::rshift},
    {"ControlLeft", HostKey::lctrl}, {"ControlRight", HostKey::rctrl},
    {"AltLeft", HostKey::lalt}, {"AltRight", HostKey::ralt},
    {"CapsLock", HostKey::capslock}, {"NumLock", HostKey::numlock}, {"ScrollLock", HostKey::scrolllock},
    {"ArrowUp", HostKey::up}, {"ArrowDown", HostKey::down}, {"ArrowLeft", HostKey::left},
    {"ArrowRight", HostKey::right}, {"Home", HostKey::home}, {"End", HostKey::end},
    {"PageUp", HostKey::pgup}, {"PageDown", HostKey::pgdn}, {"Insert", HostKey::ins}, {"Delete", HostKey::del},
    {"PrintScreen", HostKey::printscreen}, {"Pause", HostKey::pause},
    {"Minus", HostKey::minus}, {"Equal", HostKey::equals},
    {"BracketLeft", HostKey::lbracket}, {"BracketRight", HostKey::rbracket},
    {"Backslash", HostKey::backslash}, {"Semicolon", HostKey::semicolon}, {"Quote", HostKey::apostrophe},
    {"Backquote", HostKey::grave}, {"Comma", HostKey::comma}, {"Period", HostKey::period},
    {"Slash", HostKey::slash},
    {"NumpadAdd", HostKey::kpplus}, {"NumpadSubtract", HostKey::kpminus},
    {"NumpadMultiply", HostKey::kpstar}, {"NumpadDivide", HostKey::kpslash},
    {"NumpadDecimal", HostKey::kpperiod}, {"NumpadEnter", HostKey::kpenter},
};

HostKey offset(HostKey first, int by) { return static_cast<HostKey>(static_cast<int>(first) + by); }

// "<prefix><n>" with n in [0, count) after the prefix, as a number.
std::optional<int> numbered(std::string_view code, std::string_view prefix, int low, int high) {
    if (!code.starts_with(prefix) || code.size() == prefix.size() || code.size() > prefix.size() + 2) return {};
    int n = 0;
    for (char c : code.substr(prefix.size())) {
        if (c < '0' || c > '9') return {};
        n = n * 10 + (c - '0');
    }
    if (code.size() == prefix.size() + 2 && code[prefix.size()] == '0') return {};
    if (n < low || n > high) return {};
    return n;
}

}  // namespace

std::optional<HostKey> host_key_for_code(std::string_view code) {
    if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z') {
        return offset(HostKey::a, code[3] - 'A');
    }
    if (const auto n = numbered(code, "Digit", 0, 9)) return offset(HostKey::digit0, *n);
    if (const auto n = numbered(code, "Numpad", 0, 9)) return offset(HostKey::kp0, *n);
    if (const auto n = numbered(code, "F", 1, 12)) return offset(HostKey::f1, *n - 1);
    for (const CodeKey& entry : named_codes) {
        if (entry.code == code) return entry.key;
    }
    return std::nullopt;
}

}  // namespace karomix::host
