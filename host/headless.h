// The headless front end: the input script's events put on the emulated clock,
// screen captures written at `shot`, and a quit 60 emulated seconds after the
// script's last event so that no run can hang.
#pragma once
#include <string>
#include <vector>

#include "host/input.h"
#include "host/script.h"
#include "machine/machine.h"

namespace karomix::host {

constexpr machine::Counts run_on_after_script_counts = 60 * machine::timer_hz;

// Schedules every event of `events` on `machine`, before the run starts,
// applied through `input` (which must outlive the run). The program ends
// named by `command-end` lines are handed to the machine's DOS.
void schedule_script(machine::Machine& machine, const std::vector<ScriptEvent>& events, HostInput& input);

// Reads and checks the script file: throws ScriptError for a bad line, and
// SettingsError (about KAROMIX_SCRIPT) when the file cannot be read.
std::vector<ScriptEvent> read_script_file(const std::string& path);

}  // namespace karomix::host
