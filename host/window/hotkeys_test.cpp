/*
 * Feeds short sequences of key events to the hotkey filter and compares what it says about each
 * one with a table. The sequences matter more than single keys, because the filter's answer to a
 * release depends on the press before it. Cases differ in the order in which a key and its
 * modifier go down and up.
 */
#include "host/window/hotkeys.h"

#include <gtest/gtest.h>

#include <vector>

namespace karomix::host {
namespace {

using machine::HostKey;

struct KeyEvent {
    HostKey key;
    bool down;
    Modifiers held;
};

// The filter's verdict in a form that can be compared and printed, neither of which Verdict itself
// offers.
struct Seen {
    bool to_game;
    Hotkey hotkey;
    bool operator==(const Seen&) const = default;
};

// GoogleTest uses this when a comparison fails. The number is the enum's value, so a screenshot
// press prints as {kept, 2}.
std::ostream& operator<<(std::ostream& out, const Seen& seen) {
    return out << "{" << (seen.to_game ? "game" : "kept") << ", " << static_cast<int>(seen.hotkey) << "}";
}

// Each call starts with a new filter, so no remembered key leaks from one case into the next. The
// result has one entry for each event, in the same order.
std::vector<Seen> filtered(const std::vector<KeyEvent>& events) {
    HotkeyFilter filter;
    std::vector<Seen> seen;
    for (const KeyEvent& event : events) {
        const auto verdict = filter.key(event.key, event.down, event.held);
        seen.push_back({verdict.to_game, verdict.hotkey});
    }
    return seen;
}

constexpr Modifiers none{};
constexpr Modifiers ctrl{.ctrl = true};
constexpr Modifiers ctrl_alt{.ctrl = true, .alt = true};
// The two answers without a hotkey: passed on to the game, or held back. A press that triggers a
// hotkey is written out in the table instead.
constexpr Seen game{true, Hotkey::none};
constexpr Seen kept{false, Hotkey::none};

TEST(HotkeyFilter, TheHotkeysPressAndReleaseAreKeptFromTheGameAndAllElseGoesThrough) {
    struct Case {
        const char* name;
        std::vector<KeyEvent> events;
        std::vector<Seen> seen;
    };
    // In each case the events and the expected answers pair up by position. In the full-screen
    // case the keypad Enter goes down with Alt held and comes up after Alt is released; it is
    // still kept, while Alt's own events reach the game.
    const Case cases[] = {
        {"Ctrl+F5 is a screenshot; Ctrl itself reaches the game",
         {{HostKey::lctrl, true, ctrl}, {HostKey::f5, true, ctrl}, {HostKey::f5, false, ctrl},
          {HostKey::lctrl, false, none}},
         {game, {false, Hotkey::screenshot}, kept, game}},
        {"Ctrl+F6 toggles the sound recording",
         {{HostKey::f6, true, ctrl}, {HostKey::f6, false, ctrl}, {HostKey::f6, true, ctrl}, {HostKey::f6, false, ctrl}},
         {{false, Hotkey::sound_recording}, kept, {false, Hotkey::sound_recording}, kept}},
        {"F5 released after Ctrl is still kept",
         {{HostKey::f5, true, ctrl}, {HostKey::f5, false, none}},
         {{false, Hotkey::screenshot}, kept}},
        {"F5 alone and Ctrl+Alt+F5 are the game's",
         {{HostKey::f5, true, none}, {HostKey::f5, false, none}, {HostKey::f5, true, ctrl_alt},
          {HostKey::f5, false, ctrl_alt}},
         {game, game, game, game}},
        {"F5 pressed first, then Ctrl: its release belongs to the game",
         {{HostKey::f5, true, none}, {HostKey::f5, false, ctrl}},
         {game, game}},
        {"Alt+Enter, Alt+keypad Enter and F11 switch full screen; Enter alone is the game's",
         {{HostKey::lalt, true, {.alt = true}}, {HostKey::enter, true, {.alt = true}},
          {HostKey::enter, false, {.alt = true}}, {HostKey::kpenter, true, {.alt = true}},
          {HostKey::lalt, false, none}, {HostKey::kpenter, false, none}, {HostKey::f11, true, none},
          {HostKey::f11, false, none}, {HostKey::enter, true, none}, {HostKey::enter, false, none}},
         {game, {false, Hotkey::fullscreen}, kept, {false, Hotkey::fullscreen}, game, kept,
          {false, Hotkey::fullscreen}, kept, game, game}},
        {"Ctrl+Num Lock (the PC's Pause) and Ctrl+F7 are the game's",
         {{HostKey::numlock, true, ctrl}, {HostKey::numlock, false, ctrl}, {HostKey::f7, true, ctrl}},
         {game, game, game}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(filtered(c.events), c.seen);
    }
}

}  // namespace
}  // namespace karomix::host
