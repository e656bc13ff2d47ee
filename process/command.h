// Running a command line through the command interpreter.
#pragma once
#include <source_location>
#include <string>

#include "console/texts.h"

namespace karomix {

struct System;

// Runs the command (0 to 124 characters) through the command interpreter and
// waits until it ends; the interpreter's own complaints are not errors.
// Error 5 for a longer command or an interpreter that cannot be started,
// error 7 for lack of memory.
void run_command(System& system, const Text& command, std::source_location where = std::source_location::current());

// The argument block handed to the interpreter: a length byte, "/C " and the
// command, CR; only the CR (length 0) for an empty command.
std::string command_argument_block(const Text& command);
// The interpreter's path: the value of the first environment entry that starts
// with exactly "COMSPEC=", else the stand-in for "\COMMAND.COM".
std::string command_interpreter_path(const System& system);

}  // namespace karomix
