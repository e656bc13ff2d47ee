// Replays on the page: a replay verified at full speed without drawing, as
// `karomix --verify` verifies it (the same check, the same line), before the
// page plays it.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "host/session/verify.h"

namespace karomix::host {

// Runs at every retrace of a verification: the page yields to its events
// there now and then.
using VerifyingHook = std::function<void(const machine::Machine&)>;

// Plays the game from `script` in the current folder as fast as it goes,
// drawing nothing and with no sound: what a verification runs.
ReplayedRun play_without_presenting(const Settings& settings, ScriptFile& script, const ReplayedStreams& streams,
                                    const VerifyingHook& verifying = {});

// Verifies the replay `file` (against the record file `record`, if any, as
// `karomix --verify FILE RECORD`); gives the exit code of `karomix --verify`
// and, in `line`, the one line it prints (the verdict, or `FILE:LINE: reason`).
int verify_on_page(const std::string& file, std::string& line, const std::optional<std::string>& record = {},
                   const VerifyingHook& verifying = {});

}  // namespace karomix::host
