// The game's first step as the process tests see it: play_game runs what a
// test puts here and returns, so that the process entry can be tested alone.
#pragma once
#include <functional>

namespace karomix {

struct System;
struct GameState;

extern std::function<void(System&, GameState&)> game_step_for_tests;

}  // namespace karomix
