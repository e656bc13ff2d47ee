// The process entry: start-up, then the game's first step; gives the exit code.
#pragma once

namespace karomix {

struct System;

int run_process(System& system);

}  // namespace karomix
