// The SDL window's keys and buttons as the PC's: keys by their place on a US
// keyboard, whatever the layout the host uses.
#pragma once
#include <cstdint>
#include <optional>

#include "machine/host_keys.h"

namespace karomix::host {

// The PC key at an SDL scancode.
std::optional<machine::HostKey> host_key_for_scancode(int scancode);

// The mouse driver's button number (0 left, 1 right, 2 middle) of an SDL
// button; -1 for the others.
int mouse_button_number(std::uint8_t sdl_button);

}  // namespace karomix::host
