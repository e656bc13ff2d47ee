// The game's first step: the intro, the player set-up and the flow between screens.
#pragma once

namespace karomix {

struct System;
struct GameState;

// Never returns: the game ends the process through its farewell, the no-mouse
// message or a fatal error.
[[noreturn]] void play_game(System& system, GameState& state);

// The flow after the player set-up: round set-up, frame loop, round complete,
// play-again prompt and farewell, as the outcome of each screen decides.
[[noreturn]] void run_game_flow(System& system, GameState& state);

}  // namespace karomix
