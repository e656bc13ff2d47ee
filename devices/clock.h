// The time of day in seconds and pauses timed by the clock tick.
#pragma once
#include <cstdint>

namespace karomix {

struct System;

float clock_seconds(System& system);
// Waits `seconds` (0, negative or 131072 and above: no limit) or until a key is pressed.
void pause(System& system, std::int32_t seconds);

}  // namespace karomix
