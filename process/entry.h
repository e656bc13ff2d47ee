// The process entry: start-up, then the game's first step; gives the exit code.
#pragma once

namespace karomix {

struct System;

// Installs the host's quit request as an end of the process, runs start-up
// and then play_game (game/game.h) with a GameState it owns, and returns the
// exit code of whichever end came. Call detect_host_redirection first in a
// real process.
int run_process(System& system);

}  // namespace karomix
