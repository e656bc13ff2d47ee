// Replays on the page: a replay verified at full speed without drawing, as
// `karomix --verify` verifies it (the same check, the same line), before the
// page plays it.
#pragma once
#include <string>

#include "host/session/verify.h"

namespace karomix::host {

// Plays the game from `script` in the current folder as fast as it goes,
// drawing nothing and with no sound: what a verification runs.
ReplayedRun play_without_presenting(const Settings& settings, ScriptFile& script, const ReplayedStreams& streams);

// Verifies the replay `file`; gives the exit code of `karomix --verify` and,
// in `line`, the one line it prints (the verdict, or `FILE:LINE: reason`).
int verify_on_page(const std::string& file, std::string& line);

}  // namespace karomix::host
