/*
 * Prints text and numbers at the console position, as character cells or as glyphs, and echoes
 * them to the printer file when that is on. The print functions meet in print_item, which cuts an
 * item into runs of at most one row; write_run puts a run on the screen and line_end moves down or
 * scrolls. The console position counts from 1 and is the one printing works from. The BIOS cursor
 * counts from 0 and is brought into line once an operation has finished moving.
 */
#include "console/text_output.h"

#include <algorithm>

#include "console/numbers.h"
#include "console/screen.h"
#include "context/error.h"
#include "context/system.h"

namespace karomix {

namespace {

using machine::Cost;
using machine::VideoMode;

// A full row leaves the cursor here, and the line break waits until more is printed, so filling a
// row does not scroll by itself.
constexpr int past_last_column = machine::text_columns + 1;  // 81: the cursor after column 80

bool graphics_shown(const System& system) { return system.machine.display.mode == VideoMode::graphics_640x480; }

int last_row(const System& system) { return system.machine.display.rows(); }

// The BIOS cursor follows the text cursor so that DOS output continues there.
void sync_bios_cursor(System& system) {
    machine::BiosCursor& cursor = system.machine.display.cursor;
    cursor.row = system.console.row - 1;
    // Column 81 has no cell, so the BIOS cursor stays on the last one, column 79 counted from 0.
    cursor.column = std::min(system.console.column, machine::text_columns) - 1;
}

// The printer stand-in: one DOS write to the printer handle per character.
void echo_to_printer(System& system, const char* bytes, std::size_t count, const std::source_location& where) {
    ConsoleState& console = system.console;
    // With the echo off or nothing to send, no DOS call is charged and the file is not opened.
    if (!console.printer_echo || count == 0) return;
    system.machine.spend(Cost::dos_call, static_cast<std::int64_t>(count));
    if (!console.printer) {
        // Opened at the first echoed output and then kept in the console state. Append mode keeps
        // what the file already holds.
        console.printer.reset(std::fopen(system.machine.config().printer_path.c_str(), "ab"));
        // The host cannot tell a printer that is not ready from one out of paper.
        if (!console.printer) fatal_error(system, error::device_io_error, where);
    }
    std::FILE* file = console.printer.get();
    // Flushing each time makes a write error appear at the print that caused it, not at some later
    // one.
    if (std::fwrite(bytes, 1, count, file) != count || std::fflush(file) != 0) {
        fatal_error(system, error::device_io_error, where);
    }
}

// Rows 1 to the one above the last row move up one row; the last row stays.
void scroll_text_area(System& system) {
    machine::Machine& m = system.machine;
    const int bottom = bottom_of_scrolling_area(system) - 1;  // 0-based
    machine::scroll_rows_up(m.display, 0, bottom, text_attribute(system.console.text_colour));
    if (graphics_shown(system)) {
        // The cost is counted in pixel rows here and in text rows below: with 30 rows of 16
        // pixels, 29 rows move and 464 are charged.
        m.spend(Cost::scroll_row, (bottom + 1) * machine::cell_height);
    } else {
        m.spend(Cost::scroll_row, bottom + 1);
    }
}

void line_end(System& system, const std::source_location& where) {
    ConsoleState& console = system.console;
    const int bottom = bottom_of_scrolling_area(system);
    console.column = 1;
    // On the last row, which does not scroll, the cursor goes back up into the area: from row 25
    // to row 24 on the text screen.
    if (console.row > bottom) {
        console.row = bottom;
        scroll_text_area(system);
    } else if (console.row == bottom) {
        scroll_text_area(system);
    } else {
        ++console.row;
    }
    // Breaks made by wrapping come through here too, so the printer gets the same lines as the
    // screen.
    echo_to_printer(system, "\r\n", 2, where);
}

// Writes `count` characters at the cursor; they all fit on its row.
void write_run(System& system, const char* text, int count, const std::source_location& where) {
    ConsoleState& console = system.console;
    machine::Machine& m = system.machine;
    machine::Display& display = m.display;
    const int row = console.row - 1;
    const int column = console.column - 1;
    if (graphics_shown(system)) {
        const auto colour = static_cast<std::uint8_t>(console.text_colour);
        for (int i = 0; i < count; ++i) {
            // char may be signed, so codes above 127 are converted to bytes before they are used
            // as character numbers.
            machine::draw_glyph(display, row, column + i, static_cast<std::uint8_t>(text[i]), colour);
        }
        m.spend(Cost::glyph, count);
    } else {
        const std::uint8_t attribute = text_attribute(console.text_colour);
        machine::TextCell* cell = display.cells.data() + row * machine::text_columns + column;
        for (int i = 0; i < count; ++i) cell[i] = {static_cast<std::uint8_t>(text[i]), attribute};
        display.changed_cell_rows.mark(row);
        m.spend(Cost::text_cell, count);
    }
    // May reach 81, which print_item resolves before it writes the next run.
    console.column += count;
    echo_to_printer(system, text, static_cast<std::size_t>(count), where);
}

void print_item(System& system, const Text& item, LineEnd end, const std::source_location& where) {
    mark_screen_used(system);
    system.machine.spend(Cost::call);
    ConsoleState& console = system.console;
    const std::size_t length = item.size();
    if (length > 0) {
        // An item that does not fit in the columns left starts on the next row,
        // unless it already starts at column 1.
        if (length > static_cast<std::size_t>(past_last_column - console.column) && console.column != 1) {
            // At column 78 three columns are left: an item of three characters stays, one of four
            // moves down. At column 81 no room is left, so any item that is not empty breaks here.
            line_end(system, where);
        }
        // One run per row; only an item longer than its row wraps inside itself.
        std::size_t written = 0;
        while (written < length) {
            // After this check at least one column is free, so each turn writes something and the
            // loop ends. 200 characters from column 1 go out as 80, 80 and 40.
            if (console.column == past_last_column) line_end(system, where);
            const std::size_t room = static_cast<std::size_t>(past_last_column - console.column);
            const int count = static_cast<int>(std::min(room, length - written));
            write_run(system, item.data() + written, count, where);
            written += static_cast<std::size_t>(count);
        }
    }
    // An item that ends exactly at column 80 gets one line break here, not two, because the wrap
    // was still waiting.
    if (end == LineEnd::yes) line_end(system, where);
    sync_bios_cursor(system);
}

}  // namespace

// The last row is kept out of scrolling: 24 of 25 rows move on the text screen, 29 of 30 in
// graphics.
int bottom_of_scrolling_area(const System& system) { return last_row(system) - 1; }

void set_text_colour(System& system, std::int16_t colour, std::source_location where) {
    mark_screen_used(system);
    system.machine.spend(Cost::call);
    const int highest = graphics_shown(system) ? 15 : 31;
    // Checked before the assignment, so a refused colour leaves the old one in place.
    if (colour < 0 || colour > highest) fatal_error(system, error::illegal_function_call, where);
    system.console.text_colour = colour;
}

void move_text_cursor(System& system, std::int16_t row, std::int16_t column, std::source_location where) {
    mark_screen_used(system);
    system.machine.spend(Cost::call);
    // The last row is allowed although it does not scroll; line_end leads from there back to the
    // row above.
    if (row < 1 || row > last_row(system) || column < 1 || column > machine::text_columns) {
        fatal_error(system, error::illegal_function_call, where);
    }
    system.console.row = row;
    system.console.column = column;
    sync_bios_cursor(system);
}

void print_text(System& system, const Text& text, LineEnd line_end, std::source_location where) {
    print_item(system, text, line_end, where);
}

// The number is formatted first and printed as one item, so its digits move to the next row
// together when they do not fit.
void print_number(System& system, float value, LineEnd line_end, std::source_location where) {
    print_item(system, format_number(value), line_end, where);
}

void print_number(System& system, std::int16_t value, LineEnd line_end, std::source_location where) {
    print_item(system, format_number(value), line_end, where);
}

// Has the same effect as printing an empty text with LineEnd::yes.
void text_line_end(System& system, std::source_location where) {
    mark_screen_used(system);
    system.machine.spend(Cost::call);
    line_end(system, where);
    sync_bios_cursor(system);
}

void place_cursor_at_text_position(System& system) {
    machine::BiosCursor& cursor = system.machine.display.cursor;
    const int rows = system.machine.display.rows();
    // Clamped because the stored position is not checked against the rows of the present mode
    // here.
    cursor.row = std::clamp(system.console.row, 1, rows) - 1;
    cursor.column = std::clamp(system.console.column, 1, machine::text_columns) - 1;
    // Column 81 is past the last cell: DOS output continues at the start of the next row.
    if (system.console.column > machine::text_columns) {
        // The column is set by hand because a line feed moves down without returning to the start
        // of the row.
        cursor.column = 0;
        machine::teletype_output(system.machine, '\n');
    }
}

void take_text_position_from_cursor(System& system) {
    const machine::BiosCursor& cursor = system.machine.display.cursor;
    // The reverse of sync_bios_cursor, except that a waiting column 81 is not recovered: cursor
    // column 79 gives 80.
    system.console.row = cursor.row + 1;
    system.console.column = cursor.column + 1;
}

}  // namespace karomix
