// The two screens and the drawing operations on the graphics screen.
#pragma once
#include <cstdint>
#include <source_location>

namespace karomix {

struct System;

enum class Screen { text, graphics };

// Coordinates and radii are single-precision reals (16-bit integers convert
// exactly); they are rounded to the nearest whole number, halves to even.
void set_screen_mode(System& system, Screen screen, std::source_location where = std::source_location::current());
void clear_screen(System& system);
void draw_box(System& system, float x1, float y1, float x2, float y2, int colour,
              std::source_location where = std::source_location::current());
void fill_box(System& system, float x1, float y1, float x2, float y2, int colour,
              std::source_location where = std::source_location::current());
void draw_circle(System& system, float x, float y, float radius, int colour,
                 std::source_location where = std::source_location::current());
std::int16_t read_pixel(System& system, float x, float y, std::source_location where = std::source_location::current());

// Marks the screen as used, so that the end sequence restores the start-up display.
void mark_screen_used(System& system);

}  // namespace karomix
