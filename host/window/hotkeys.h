// The window's own keys: Alt+Enter and F11 switch full screen on and off,
// Ctrl+F5 saves a screenshot, Ctrl+F6 starts and stops a recording of the
// sound. Neither the press nor the release of a hotkey's
// key reaches the game; every other key does, as the PC keyboard sends it.
#pragma once
#include <bitset>
#include <string>

#include "machine/host_keys.h"

namespace karomix::host {

enum class Hotkey { none, fullscreen, screenshot, sound_recording };

struct Modifiers {
    bool ctrl = false;
    bool alt = false;
};

class HotkeyFilter {
public:
    struct Verdict {
        bool to_game = true;
        Hotkey hotkey = Hotkey::none;  // set on the press that makes the hotkey
    };
    // For each key press and release the host reports (not its own repeats).
    Verdict key(machine::HostKey key, bool down, Modifiers held);

private:
    // Keys whose press was a hotkey: their release is kept from the game too.
    std::bitset<machine::host_key_count> kept_;
};

// The window's title: "KAROMIX", with what is going on after a dash.
std::string window_title(bool paused, bool recording);

}  // namespace karomix::host
