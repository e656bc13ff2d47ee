// The game's first step: the flow between its screens, from the intro to the end.
#pragma once

namespace karomix {

struct System;
struct GameState;

// Called once by the process entry after start-up; never returns (every end
// goes through end_program or fatal_error).
void play_game(System& system, GameState& state);

}  // namespace karomix
