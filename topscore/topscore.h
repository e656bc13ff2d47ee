// The top-score file "topscore.dat": one record of name, score and level.
#pragma once
#include <source_location>

#include "console/texts.h"

namespace karomix {

struct System;
struct GameState;

void load_top_score(System& system, GameState& state, std::source_location where = std::source_location::current());
void save_top_score(System& system, const Text& name, float score, float level,
                    std::source_location where = std::source_location::current());
// Closes the open file, if any, writing out what is pending (the end sequence's first step).
void close_all_files(System& system);

}  // namespace karomix
