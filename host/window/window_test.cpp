#include "host/window/window.h"
#include "host/window/sdl_keys.h"

#include "context/system.h"
#include "host/session/input.h"
#include "machine/bios_keyboard.h"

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

SDL_Event controller_axis(Uint8 axis, Sint16 value) {
    SDL_Event event{};
    event.type = SDL_CONTROLLERAXISMOTION;
    event.caxis.axis = axis;
    event.caxis.value = value;
    return event;
}

SDL_Event controller_button(Uint8 button, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    event.cbutton.button = button;
    return event;
}

// Synthetic controller events, through the window's translation and the
// gamepad's pointer, into the host input of a fresh machine.
TEST(WindowController, TheStickMovesThePointerAndTheButtonsPress) {
    auto system = make_headless_system();
    machine::Machine& m = system->machine;
    HostInput input;
    GamepadState pad;
    GamepadPointer pointer;
    const auto play = [&](const SDL_Event& event, double seconds) {
        EXPECT_TRUE(apply_controller_event(event, pad));
        for (const ScriptEvent& applied : pointer.update(pad, seconds)) input.apply(m, applied);
    };
    play(controller_axis(SDL_CONTROLLER_AXIS_LEFTX, -32768), 0);
    play(controller_axis(SDL_CONTROLLER_AXIS_LEFTX, 0), 0.1);
    EXPECT_EQ(m.mouse.x, 320 - 90);
    play(controller_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true), 0);
    play(controller_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false), 0.1);
    EXPECT_EQ(m.mouse.y, 240 + 30);
    play(controller_button(SDL_CONTROLLER_BUTTON_A, true), 0);
    EXPECT_TRUE(m.mouse.left);
    play(controller_button(SDL_CONTROLLER_BUTTON_B, true), 0);
    EXPECT_TRUE(m.mouse.right);
    play(controller_button(SDL_CONTROLLER_BUTTON_START, true), 0);
    play(controller_button(SDL_CONTROLLER_BUTTON_START, false), 0);
    std::uint16_t word = 0;
    ASSERT_TRUE(machine::bios_key_waiting(m, false, &word));
    EXPECT_EQ(word & 0xFF, '\r');
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    EXPECT_FALSE(apply_controller_event(key, pad));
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
