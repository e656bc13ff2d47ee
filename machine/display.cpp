#include "machine/display.h"

#include <algorithm>
#include <cstring>

#include "machine/font.h"
#include "machine/machine.h"

namespace karomix::machine {

namespace {

void scroll_text_up(Display& display) {
    auto& cells = display.cells;
    std::copy(cells.begin() + text_columns, cells.end(), cells.begin());
    std::fill(cells.end() - text_columns, cells.end(), TextCell{' ', 0x07});
}

void scroll_graphics_up(Display& display) {
    auto& pixels = display.pixels;
    const int row_bytes = screen_width * cell_height;
    std::memmove(pixels.data(), pixels.data() + row_bytes, pixels.size() - row_bytes);
    std::fill(pixels.end() - row_bytes, pixels.end(), std::uint8_t{0});
}

void line_feed(Display& display) {
    if (display.cursor.row + 1 < display.rows()) {
        ++display.cursor.row;
    } else if (display.mode == VideoMode::text_80x25) {
        scroll_text_up(display);
    } else {
        scroll_graphics_up(display);
    }
}

}  // namespace

void set_video_mode(Machine& machine, VideoMode mode) {
    Display& display = machine.display;
    display.mode = mode;
    display.pixels.fill(0);
    display.cells.fill(TextCell{' ', 0x07});
    display.cursor.row = 0;
    display.cursor.column = 0;
    if (mode == VideoMode::text_80x25) {
        display.cursor.start_line = 6;
        display.cursor.end_line = 7;
    }
}

void draw_glyph(Display& display, int row, int column, std::uint8_t character, std::uint8_t colour) {
    const Glyph& glyph = font_8x16[character];
    std::uint8_t* line = display.pixels.data() + (row * cell_height) * screen_width + column * cell_width;
    for (int y = 0; y < cell_height; ++y, line += screen_width) {
        const std::uint8_t bits = glyph[y];
        for (int x = 0; x < cell_width; ++x) line[x] = (bits & (0x80 >> x)) ? colour : 0;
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
        line_feed(display);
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
    } else {
        draw_glyph(display, cursor.row, cursor.column, character, colour & 0x0F);
    }
    if (++cursor.column >= text_columns) {
        cursor.column = 0;
        line_feed(display);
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
