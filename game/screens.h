// The game's screens between rounds, and the round set-up.
#pragma once

namespace karomix {

struct System;
struct GameState;

// Builds a fresh playfield for the round `state.level`, then leaves the ball,
// the bumper and the mouse limits ready for the frame loop.
void set_up_round(System& system, GameState& state);

enum class Answer { yes, no };

// The round-complete screen: Y continues at the next level (level + 1, timer 0,
// screen cleared), N goes to the play-again prompt.
Answer complete_round(System& system, GameState& state);
// The play-again prompt: Y starts a new game (score 0, level 1), N the farewell.
Answer ask_play_again(System& system, GameState& state);
// Saves a better score, says goodbye and ends the process.
[[noreturn]] void say_farewell(System& system, GameState& state);

}  // namespace karomix
