// The SDL window's keys and buttons as the PC's: keys by their place on a US
// keyboard, whatever the layout the host uses; a game controller's sticks and
// buttons as a gamepad's.
#pragma once
#include <cstdint>
#include <optional>

#include "host/session/gamepad.h"
#include "machine/host_keys.h"

union SDL_Event;

namespace karomix::host {

// The PC key at an SDL scancode.
std::optional<machine::HostKey> host_key_for_scancode(int scancode);

// The mouse driver's button number (0 left, 1 right, 2 middle) of an SDL
// button; -1 for the others.
int mouse_button_number(std::uint8_t sdl_button);

// A game controller's axis or button event (SDL's game controller events) into
// the controller's state; false for any other event.
bool apply_controller_event(const SDL_Event& event, GamepadState& state);

}  // namespace karomix::host
