#include "machine/display.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "machine/font.h"
#include "machine/machine.h"

namespace karomix::machine {

namespace {

constexpr int pixel_row_bytes = screen_width;
constexpr int cell_row_bytes = screen_width * cell_height;

// Each glyph row byte spread to eight pixel bytes of 0xFF (bit set) or 0x00,
// leftmost pixel first in memory, so that one 8-byte store writes a cell row.
constexpr std::array<std::uint64_t, 256> make_glyph_masks() {
    std::array<std::uint64_t, 256> masks{};
    for (int bits = 0; bits < 256; ++bits) {
        for (int x = 0; x < cell_width; ++x) {
            if (bits & (0x80 >> x)) masks[bits] |= std::uint64_t{0xFF} << (8 * x);
        }
    }
    return masks;
}
constexpr auto glyph_masks = make_glyph_masks();
static_assert(std::endian::native == std::endian::little, "glyph rows are stored as little-endian words");

// The teletype scrolls the whole screen. On the text screen the BIOS blanks the
// new bottom row with the attribute of the cell under the cursor.
void line_feed(Machine& machine) {
    Display& display = machine.display;
    const int rows = display.rows();
    if (display.cursor.row + 1 < rows) {
        ++display.cursor.row;
        return;
    }
    if (display.mode == VideoMode::text_80x25) {
        const std::uint8_t attribute =
            display.cells[display.cursor.row * text_columns + display.cursor.column].attribute;
        scroll_rows_up(display, 0, rows - 1, attribute);
        machine.spend(Cost::scroll_row, rows);
    } else {
        scroll_rows_up(display, 0, rows - 1);
        machine.spend(Cost::scroll_row, screen_height);
    }
}

}  // namespace

void set_video_mode(Machine& machine, VideoMode mode) {
    Display& display = machine.display;
    display.mode = mode;
    display.pixels.fill(0);
    display.cells.fill(TextCell{' ', 0x07});
    display.changed_pixel_rows.mark_all();
    display.changed_cell_rows.mark_all();
    display.cursor.row = 0;
    display.cursor.column = 0;
    if (mode == VideoMode::text_80x25) {
        display.cursor.start_line = 6;
        display.cursor.end_line = 7;
    }
}

void draw_glyph(Display& display, int row, int column, std::uint8_t character, std::uint8_t colour) {
    const Glyph& glyph = font_8x16[character];
    std::uint8_t* line = display.pixels.data() + row * cell_row_bytes + column * cell_width;
    const std::uint64_t colour_bytes = std::uint64_t{colour} * 0x0101010101010101u;
    for (int y = 0; y < cell_height; ++y, line += pixel_row_bytes) {
        const std::uint64_t row_pixels = glyph_masks[glyph[y]] & colour_bytes;
        std::uint64_t old_pixels;
        std::memcpy(&old_pixels, line, sizeof old_pixels);
        // The game prints its status line again every frame, mostly the same.
        if (old_pixels != row_pixels) display.changed_pixel_rows.mark(row * cell_height + y);
        std::memcpy(line, &row_pixels, sizeof row_pixels);
    }
}

void scroll_rows_up(Display& display, int first_row, int last_row, std::uint8_t blank_attribute) {
    if (first_row > last_row) return;
    if (display.mode == VideoMode::text_80x25) {
        TextCell* first = display.cells.data() + first_row * text_columns;
        TextCell* last = display.cells.data() + last_row * text_columns;
        std::copy(first + text_columns, last + text_columns, first);
        std::fill(last, last + text_columns, TextCell{' ', blank_attribute});
        display.changed_cell_rows.mark(first_row, last_row);
    } else {
        std::uint8_t* first = display.pixels.data() + first_row * cell_row_bytes;
        std::uint8_t* last = display.pixels.data() + last_row * cell_row_bytes;
        std::memmove(first, first + cell_row_bytes, static_cast<std::size_t>(last - first));
        std::memset(last, 0, cell_row_bytes);
        display.changed_pixel_rows.mark(first_row * cell_height, last_row * cell_height + cell_height - 1);
    }
}

void teletype_output(Machine& machine, std::uint8_t character, std::uint8_t colour) {
    Display& display = machine.display;
    BiosCursor& cursor = display.cursor;
    switch (character) {
    case '\r':
        cursor.column = 0;
        return;
    case '\n':
        line_feed(machine);
        return;
    case '\b':
        if (cursor.column > 0) --cursor.column;
        return;
    case 7:
        speaker_beep(machine);
        return;
    default:
        break;
    }
    if (display.mode == VideoMode::text_80x25) {
        display.cells[cursor.row * text_columns + cursor.column].character = character;
        display.changed_cell_rows.mark(cursor.row);
    } else {
        draw_glyph(display, cursor.row, cursor.column, character, colour & 0x0F);
    }
    if (++cursor.column >= text_columns) {
        cursor.column = 0;
        line_feed(machine);
    }
}

void copy_shown_screen(const Display& display, ShownScreen& out) {
    out.mode = display.mode;
    if (display.mode == VideoMode::text_80x25) {
        out.cells = display.cells;
    } else {
        out.pixels = display.pixels;
    }
    out.cursor = display.cursor;
}

}  // namespace karomix::machine
