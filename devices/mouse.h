// The mouse operations over the mouse driver (INT 33h).
#pragma once
#include <cstdint>

namespace karomix {

struct System;

void mouse_reset(System& system, std::int16_t& count);
void mouse_buttons(System& system, std::int16_t& left, std::int16_t& right);
void mouse_position(System& system, std::int16_t& x, std::int16_t& y);
void mouse_set_limits(System& system, std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom);
// Never called by the game.
void mouse_press_counts(System& system, std::int16_t& left, std::int16_t& right);
void mouse_show_pointer(System& system);
void mouse_hide_pointer(System& system);
void mouse_set_position(System& system, std::int16_t x, std::int16_t y);

}  // namespace karomix
