// Reading text back from the machine's display in tests.
#pragma once
#include <string>

#include "machine/display.h"
#include "machine/font.h"

namespace karomix::testing {

// Row `row` (1-based) of the text screen, trailing blanks dropped.
inline std::string text_row(const machine::Display& display, int row) {
    std::string line;
    for (int column = 0; column < machine::text_columns; ++column) {
        line += static_cast<char>(display.cells[(row - 1) * machine::text_columns + column].character);
    }
    return line.erase(line.find_last_not_of(' ') + 1);
}

// Row `row` (1-based) of the graphics screen's text grid: a cell that is
// exactly one printable glyph in `colour` on colour 0 reads as that character,
// a cell of colour 0 only as a blank, any other cell as '#'. Trailing blanks dropped.
inline std::string graphics_row(const machine::Display& display, int row, int colour) {
    std::string line;
    for (int column = 0; column < machine::text_columns; ++column) {
        char found = '#';
        for (int code = 32; code < 127 && found == '#'; ++code) {
            bool same = true;
            for (int y = 0; y < machine::cell_height && same; ++y) {
                const std::uint8_t bits = machine::font_8x16[code][y];
                for (int x = 0; x < machine::cell_width && same; ++x) {
                    const int pixel = display.pixels[((row - 1) * machine::cell_height + y) * machine::screen_width +
                                                     column * machine::cell_width + x];
                    same = pixel == ((bits & (0x80 >> x)) ? colour : 0);
                }
            }
            if (same) found = static_cast<char>(code);
        }
        line += found;
    }
    return line.erase(line.find_last_not_of(' ') + 1);
}

}  // namespace karomix::testing
