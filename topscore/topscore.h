// The top-score file "topscore.dat": one record of name, score and level.
#pragma once
#include <source_location>

#include "console/texts.h"

namespace karomix {

struct System;

constexpr const char* top_score_file_name = "topscore.dat";

// Reads the three lines into name, score_text and level_text, each replaced as
// soon as its line is read.
void load_top_score(System& system, Text& name, Text& score_text, Text& level_text,
                    std::source_location where = std::source_location::current());
// Rewrites the file: the name between double quotes, the score, the level.
void save_top_score(System& system, const Text& name, float score, float level,
                    std::source_location where = std::source_location::current());
// The end of a game's save: as save_top_score, but only while `score` beats
// the record on disk, read again under the save's lock, since another game
// playing in the same folder may have saved a better one after this game read
// it. True when the record was written.
bool save_better_top_score(System& system, const Text& name, float score, float level,
                           std::source_location where = std::source_location::current());
// The end sequence's first step. A file being read is closed; a file still
// being written is dropped, so that an interrupted save leaves the old record.
void close_all_files(System& system);

}  // namespace karomix
