// Process start-up: what runs between the host starting the process and the
// game's first step, recorded in the process record for the end sequence.
#pragma once

namespace karomix {

struct System;

// Takes the machine's standard input and output from the host's descriptors 0
// and 1: a regular file or a pipe is redirected; a terminal, /dev/null or a
// socket is the console, so a game started from a desktop menu behaves as on
// the console. Also sends a plain copy of reports to the host's standard error
// while standard output is the console. Only the host's main calls this; tests
// set the streams themselves.
void detect_host_redirection(System& system);
// The same with the choice made by the caller (a replay repeats what the
// recorded run had); a redirected stream is the host's descriptor 0 or 1.
void use_host_streams(System& system, bool input_console, bool output_console);
// In the window the PC's console is the window: standard input and output are
// the console whatever the host's descriptors are, and reports are copied to
// the host's standard error.
void use_window_console(System& system);

// The start-up steps in their order, up to (not including) the game's first step.
void start_up(System& system);

// Saves the divide-error, overflow and critical-error vectors and installs the
// system's handlers, which turn those faults into numbered errors.
void install_fault_handlers(System& system);

}  // namespace karomix
