// Running a command line through the command interpreter.
#pragma once
#include <source_location>

#include "console/texts.h"

namespace karomix {

struct System;

void run_command(System& system, const Text& command, std::source_location where = std::source_location::current());

}  // namespace karomix
