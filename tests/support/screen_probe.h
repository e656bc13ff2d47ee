// Test helpers for the console tests: which pixels a drawing painted, the text
// read back from the graphics screen, and a fatal error caught with the screen kept.
#pragma once
#include <gtest/gtest.h>

#include <compare>
#include <functional>
#include <set>
#include <string>

#include "context/system.h"
#include "machine/font.h"
#include "process/fatal.h"

namespace karomix::probe {

struct Point {
    int x = 0, y = 0;
    auto operator<=>(const Point&) const = default;
};
using Points = std::set<Point>;

inline std::uint8_t& pixel(System& system, int x, int y) {
    return system.machine.display.pixels[y * machine::screen_width + x];
}

// Offsets from `centre` of every pixel that holds `colour`.
inline Points painted_offsets(System& system, Point centre, int colour) {
    Points points;
    for (int y = 0; y < machine::screen_height; ++y) {
        for (int x = 0; x < machine::screen_width; ++x) {
            if (pixel(system, x, y) == colour) points.insert({x - centre.x, y - centre.y});
        }
    }
    return points;
}

inline Points painted_pixels(System& system, int colour) { return painted_offsets(system, {0, 0}, colour); }

// Every pixel of the rectangle, corners included.
inline Points rectangle(int left, int top, int right, int bottom) {
    Points points;
    for (int y = top; y <= bottom; ++y) {
        for (int x = left; x <= right; ++x) points.insert({x, y});
    }
    return points;
}

// The character in the 1-based cell of the graphics screen: a printable
// character whose glyph fills the cell exactly in one colour on colour 0, a
// blank for a cell of colour 0, '#' for anything else.
inline char cell_character(System& system, int row, int column) {
    const int left = (column - 1) * machine::cell_width;
    const int top = (row - 1) * machine::cell_height;
    int colour = 0;
    for (int y = 0; y < machine::cell_height; ++y) {
        for (int x = 0; x < machine::cell_width; ++x) {
            const int p = pixel(system, left + x, top + y);
            if (p == 0) continue;
            if (colour != 0 && p != colour) return '#';
            colour = p;
        }
    }
    if (colour == 0) return ' ';
    for (int c = 33; c < 127; ++c) {
        const machine::Glyph& glyph = machine::font_8x16[c];
        bool same = true;
        for (int y = 0; y < machine::cell_height && same; ++y) {
            for (int x = 0; x < machine::cell_width && same; ++x) {
                same = ((glyph[y] & (0x80 >> x)) != 0) == (pixel(system, left + x, top + y) != 0);
            }
        }
        if (same) return static_cast<char>(c);
    }
    return '#';
}

inline std::string row_text(System& system, int row) {
    std::string text;
    for (int column = 1; column <= machine::text_columns; ++column) text += cell_character(system, row, column);
    return text;
}

// The text of a row of the text screen and its attributes.
inline std::string text_screen_row(System& system, int row) {
    std::string text;
    for (int column = 0; column < machine::text_columns; ++column) {
        text += static_cast<char>(system.machine.display.cells[(row - 1) * machine::text_columns + column].character);
    }
    return text;
}

// Runs `action`, which must end the process with `code`. The report goes to
// redirected standard output and the end sequence finds the start-up display
// unchanged, so the screen keeps exactly what the failing call left.
inline void expect_fatal(System& system, ErrorCode code, const std::function<void()>& action) {
    system.process.output_redirected = true;
    system.machine.dos.standard_output.is_console = false;
    system.machine.dos.standard_output.bytes.clear();
    system.process.startup_display.mode = system.machine.display.mode;
    system.process.startup_display.cursor = system.machine.display.cursor;
    system.process.error_code = 0;
    system.process.ending = false;
    EXPECT_THROW(action(), ProcessExit);
    EXPECT_EQ(system.process.error_code, code);
    EXPECT_NE(system.machine.dos.standard_output.bytes.find(std::string(error_message(code))), std::string::npos)
        << system.machine.dos.standard_output.bytes;
}

}  // namespace karomix::probe
