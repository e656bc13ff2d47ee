// Keyboard line input: one edited line typed at the text cursor.
#pragma once
#include <source_location>

#include "console/texts.h"

namespace karomix {

struct System;

Text read_line(System& system, const Text& prompt, bool keep_cursor_on_row,
               std::source_location where = std::source_location::current());

}  // namespace karomix
