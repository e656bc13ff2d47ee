// Reading text back from the machine's display in tests, through the same text
// grid that headless captures write.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "host/media/capture.h"
#include "machine/display.h"

namespace karomix::testing {

// The rows of a display's record of changed rows as ranges: "3-5 9" for rows 3, 4, 5 and 9.
template <int Rows>
std::string changed_ranges(const machine::ChangedRows<Rows>& rows) {
    std::string text;
    for (int row = 0; row < Rows; ++row) {
        if (!rows.test(row) || (row > 0 && rows.test(row - 1))) continue;
        int last = row;
        while (last + 1 < Rows && rows.test(last + 1)) ++last;
        text += (text.empty() ? "" : " ") + std::to_string(row) + (last > row ? "-" + std::to_string(last) : "");
    }
    return text;
}

// The rows of a store (the display's pixels or cells) that differ between
// `before` and `after` but are not in `rows`: none where the record holds.
template <class Store, int Rows>
std::vector<int> unmarked_changed_rows(const Store& before, const Store& after, const machine::ChangedRows<Rows>& rows) {
    const auto row_size = static_cast<std::ptrdiff_t>(after.size() / Rows);
    std::vector<int> unmarked;
    for (int row = 0; row < Rows; ++row) {
        const auto first = row * row_size;
        if (!rows.test(row) && !std::equal(after.begin() + first, after.begin() + first + row_size, before.begin() + first)) {
            unmarked.push_back(row);
        }
    }
    return unmarked;
}

// Row `row` (1-based) of the text grid, trailing blanks dropped; `colours`
// gets the glyph colour digit of each of its cells.
inline std::string screen_row(const machine::Display& display, int row, std::string* colours = nullptr) {
    machine::ShownScreen shown;
    machine::copy_shown_screen(display, shown);
    const std::string grid = host::read_text_grid(shown);
    // Lines of 80 characters and a line feed; one empty line between the halves.
    std::string line = grid.substr(static_cast<std::size_t>(row - 1) * 81, 80);
    const auto end = line.find_last_not_of(' ') + 1;
    line.erase(end);
    if (colours) {
        *colours = grid.substr(static_cast<std::size_t>(display.rows() + row - 1) * 81 + 1, end);
    }
    return line;
}

// Row `row` of the text screen.
inline std::string text_row(const machine::Display& display, int row) { return screen_row(display, row); }

// Row `row` of the graphics screen's text grid, where only characters drawn in
// `colour` count; a character in another colour reads as '#'.
inline std::string graphics_row(const machine::Display& display, int row, int colour) {
    std::string colours;
    std::string line = screen_row(display, row, &colours);
    const char digit = "0123456789ABCDEF"[colour & 15];
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != ' ' && colours[i] != digit) line[i] = '#';
    }
    return line;
}

}  // namespace karomix::testing
