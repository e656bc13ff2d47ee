#include "process/entry.h"

#include "context/system.h"
#include "game/game.h"
#include "game/game_state.h"
#include "process/fatal.h"
#include "process/startup.h"

namespace karomix {

int run_process(System& system) {
    GameState state;
    system.machine.on_quit = [&system](machine::Machine&) { end_on_quit(system); };
    try {
        start_up(system);
        play_game(system, state);
    } catch (const ProcessExit& exit) {
        return exit.exit_code;
    }
}

}  // namespace karomix
