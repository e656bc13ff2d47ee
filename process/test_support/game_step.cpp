#include "process/test_support/game_step.h"

#include "game/game.h"
#include "process/fatal.h"

namespace karomix {

std::function<void(System&, GameState&)> game_step_for_tests;

void play_game(System& system, GameState& state) {
    if (game_step_for_tests) game_step_for_tests(system, state);
    end_program(system);
}

}  // namespace karomix
