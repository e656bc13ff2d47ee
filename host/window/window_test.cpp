#include "host/window/window.h"
#include "host/window/sdl_keys.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>

namespace karomix::host {
namespace {

TEST(WindowKeys, EveryPcKeyHasExactlyOneScancode) {
    std::multiset<machine::HostKey> mapped;
    for (int scancode = 0; scancode < SDL_NUM_SCANCODES; ++scancode) {
        if (const auto key = host_key_for_scancode(scancode)) mapped.insert(*key);
    }
    for (std::size_t i = 0; i < machine::host_key_count; ++i) {
        const auto key = static_cast<machine::HostKey>(i);
        EXPECT_EQ(mapped.count(key), 1u) << machine::host_key_name(key);
    }
}

TEST(WindowKeys, KeysGoByTheirPlaceOnTheKeyboard) {
    EXPECT_EQ(host_key_for_scancode(SDL_SCANCODE_Q), machine::HostKey::q);
    EXPECT_EQ(host_key_for_scancode(SDL_SCANCODE_1), machine::HostKey::digit1);
    EXPECT_EQ(host_key_for_scancode(SDL_SCANCODE_KP_ENTER), machine::HostKey::kpenter);
    EXPECT_EQ(host_key_for_scancode(SDL_SCANCODE_RETURN), machine::HostKey::enter);
    EXPECT_FALSE(host_key_for_scancode(SDL_SCANCODE_APPLICATION).has_value());
}

SDL_Event key_event(Uint32 type, SDL_Scancode scancode, Uint16 modifiers) {
    SDL_Event event{};
    event.type = type;
    event.key.type = type;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = scancode;
    event.key.keysym.mod = modifiers;
    return event;
}

// SDL's offscreen driver: a real window loop with no display.
class OffscreenWindow : public ::testing::Test {
protected:
    void SetUp() override { setenv("SDL_VIDEODRIVER", "offscreen", 1); }
    void TearDown() override { unsetenv("SDL_VIDEODRIVER"); }
};

TEST_F(OffscreenWindow, FullScreenKeysNeverReachTheGameNeitherPressNorRelease) {
    Window window(Settings{});
    machine::Machine machine;
    HostInput input;
    std::vector<std::uint8_t> bytes;
    machine.vector(machine::interrupt::keyboard) = [&bytes](machine::Machine& m) { bytes.push_back(m.in_port(0x60)); };
    const int exit_code = window.run(machine, input, [&] {
        const SDL_Event events[] = {
            key_event(SDL_KEYDOWN, SDL_SCANCODE_LALT, KMOD_LALT),
            key_event(SDL_KEYDOWN, SDL_SCANCODE_RETURN, KMOD_LALT),
            key_event(SDL_KEYDOWN, SDL_SCANCODE_RETURN, KMOD_LALT),  // the host's repeat
            key_event(SDL_KEYUP, SDL_SCANCODE_LALT, KMOD_NONE),       // Alt let go first
            key_event(SDL_KEYUP, SDL_SCANCODE_RETURN, KMOD_NONE),
            key_event(SDL_KEYDOWN, SDL_SCANCODE_F11, KMOD_NONE),
            key_event(SDL_KEYUP, SDL_SCANCODE_F11, KMOD_NONE),
            key_event(SDL_KEYDOWN, SDL_SCANCODE_RETURN, KMOD_NONE),   // Enter alone is the game's
            key_event(SDL_KEYUP, SDL_SCANCODE_RETURN, KMOD_NONE),
            key_event(SDL_KEYDOWN, SDL_SCANCODE_A, KMOD_NONE),
            key_event(SDL_KEYUP, SDL_SCANCODE_A, KMOD_NONE),
        };
        for (SDL_Event event : events) SDL_PushEvent(&event);
        const machine::Counts give_up = machine.now() + 5 * machine::timer_hz;
        machine.wait_until([&] { return (!bytes.empty() && bytes.back() == 0x9E) || machine.now() > give_up; });
        return 7;
    });
    EXPECT_EQ(exit_code, 7);
    // Alt reached the game before Enter made it a hotkey; then Enter alone and A.
    const std::vector<std::uint8_t> expected = {0x38, 0xB8, 0x1C, 0x9C, 0x1E, 0x9E};
    EXPECT_EQ(bytes, expected);
}

}  // namespace
}  // namespace karomix::host
