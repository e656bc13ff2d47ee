// Text output at the text cursor on either screen, with the printer echo.
#pragma once
#include <cstdint>
#include <source_location>

#include "console/texts.h"

namespace karomix {

struct System;

enum class LineEnd { no, yes };

void set_text_colour(System& system, std::int16_t colour, std::source_location where = std::source_location::current());
void move_text_cursor(System& system, std::int16_t row, std::int16_t column,
                      std::source_location where = std::source_location::current());
void print_text(System& system, const Text& text, LineEnd line_end = LineEnd::no,
                std::source_location where = std::source_location::current());
void print_number(System& system, float value, LineEnd line_end = LineEnd::no,
                  std::source_location where = std::source_location::current());
void print_number(System& system, std::int16_t value, LineEnd line_end = LineEnd::no,
                  std::source_location where = std::source_location::current());
// The bottom row of the scrolling area (24 on the text screen, 29 on the
// graphics screen); the last row below it never scrolls.
int bottom_of_scrolling_area(const System& system);
// A line end at the text cursor (also the wrap of a long item).
void text_line_end(System& system, std::source_location where = std::source_location::current());
// The system's text position (1-based, column up to 81) and the BIOS cursor
// that DOS output writes at.
void place_cursor_at_text_position(System& system);
void take_text_position_from_cursor(System& system);

}  // namespace karomix
