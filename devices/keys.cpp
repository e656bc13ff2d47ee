#include "devices/keys.h"

#include "process/system.h"

namespace karomix {

// Placeholders until the keyboard lands.
void install_keyboard_interception(System& system) { system.keys.keyboard_interception_installed = true; }
void remove_keyboard_interception(System& system) { system.keys.keyboard_interception_installed = false; }
void remove_clock_tick_interception(System& system) { system.keys.clock_tick_interception_installed = false; }

}  // namespace karomix
