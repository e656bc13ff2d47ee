// Keyboard polling, the controller's last byte, key requests and the keyboard interception.
#pragma once
#include <cstdint>

#include "context/text.h"

namespace karomix {

struct System;

// 0, 1 or 2 characters: the next key in the buffer, or nothing.
Text poll_key(System& system);
// The keyboard controller's last byte, 0..255.
std::int16_t read_scan_port(System& system);
// Takes pending pause and printer-echo requests; waits while paused.
void check_key_requests(System& system);

void install_keyboard_interception(System& system);
void remove_keyboard_interception(System& system);
void remove_clock_tick_interception(System& system);

}  // namespace karomix
