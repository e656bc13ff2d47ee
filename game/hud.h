// The status line on text row 3, in colour 4.
#pragma once

namespace karomix {

struct System;
struct GameState;

namespace hud {
constexpr int row = 3;
constexpr int colour = 4;
constexpr int score_column = 5;
constexpr int sound_column = 26;
constexpr int gravity_column = 42;
constexpr int timer_column = 65;
}  // namespace hud

// Writes "Score =" and the printed score at its place.
void show_score(System& system, const GameState& state);
// Writes "Sound is ON " or "Sound is OFF" from the state of the sound switch.
void show_sound_state(System& system, const GameState& state);

}  // namespace karomix
