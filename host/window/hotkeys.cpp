/*
 * Decides for each key event whether the game sees it and whether it triggers a hotkey, and builds
 * the window title. A press is looked up in the binding table; a match is remembered per key, so
 * that the later release can be held back without looking at the table again.
 */
#include "host/window/hotkeys.h"

namespace karomix::host {

namespace {

using machine::HostKey;

struct Binding {
    HostKey key;
    Modifiers needed;
    Hotkey hotkey;
};

constexpr Binding bindings[] = {
    {HostKey::enter, {.alt = true}, Hotkey::fullscreen},
    {HostKey::kpenter, {.alt = true}, Hotkey::fullscreen},
    {HostKey::f11, {}, Hotkey::fullscreen},
    {HostKey::f5, {.ctrl = true}, Hotkey::screenshot},
    {HostKey::f6, {.ctrl = true}, Hotkey::sound_recording},
};

// Both modifiers must be exactly as listed, not merely include the needed one: Ctrl+Alt+F5 does
// not match the Ctrl+F5 entry.
bool matches(const Binding& binding, HostKey key, Modifiers held) {
    return binding.key == key && binding.needed.ctrl == held.ctrl && binding.needed.alt == held.alt;
}

}  // namespace

HotkeyFilter::Verdict HotkeyFilter::key(HostKey key, bool down, Modifiers held) {
    const auto index = static_cast<std::size_t>(key);
    // The modifiers are ignored on release, since Ctrl or Alt may be let go before the key itself.
    if (!down) {
        if (!kept_[index]) return {};
        kept_[index] = false;
        return {.to_game = false};
    }
    for (const Binding& binding : bindings) {
        if (!matches(binding, key, held)) continue;
        kept_[index] = true;
        return {.to_game = false, .hotkey = binding.hotkey};
    }
    // A second press of a kept key without its release between (focus lost) is kept too.
    if (kept_[index]) return {.to_game = false};
    return {};
}

std::string window_title(bool paused, bool recording) {
    std::string title = "KAROMIX";
    if (paused && recording) return title + " \u2014 paused, recording";
    if (paused) return title + " \u2014 paused";
    if (recording) return title + " \u2014 recording";
    return title;
}

}  // namespace karomix::host
