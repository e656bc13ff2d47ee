#include "machine/display.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "machine/font.h"
#include "machine/machine.h"
#include "tests/support/screen_text.h"

namespace karomix::machine {
namespace {

using karomix::testing::changed_ranges;

void type(Machine& machine, const std::string& bytes, std::uint8_t colour = 15) {
    for (unsigned char c : bytes) teletype_output(machine, c, colour);
}

std::string cell_row(const Display& display, int row) {
    std::string text;
    for (int column = 0; column < text_columns; ++column) {
        text += static_cast<char>(display.cells[row * text_columns + column].character);
    }
    return text;
}

std::string padded(const std::string& text) { return text + std::string(text_columns - text.size(), ' '); }

TEST(Teletype, ControlCharactersMoveTheCursor) {
    struct Case {
        const char* name;
        std::string bytes;
        int row, column;
    };
    const Case cases[] = {
        {"plain", "abc", 0, 3},
        {"carriage return", "abc\r", 0, 0},
        {"line feed keeps the column", "abc\n", 1, 3},
        {"backspace", "abc\b\b", 0, 1},
        {"backspace stops at column 0", "\b\b", 0, 0},
        {"wrap after column 80", std::string(80, 'x'), 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        type(machine, c.bytes);
        EXPECT_EQ(machine.display.cursor.row, c.row);
        EXPECT_EQ(machine.display.cursor.column, c.column);
    }
}

TEST(Teletype, TextModeKeepsTheCellAttributeAndScrollsAtTheBottom) {
    Machine machine;
    Display& display = machine.display;
    display.cells[0].attribute = 0x1E;
    type(machine, "AB\b\bC");
    EXPECT_EQ(cell_row(display, 0), padded("CB"));
    EXPECT_EQ(display.cells[0].attribute, 0x1E);
    EXPECT_EQ(display.cells[1].attribute, 0x07);

    display.cursor = {24, 5};
    display.cells[24 * text_columns + 5].attribute = 0x4F;
    type(machine, "last\r\n");
    EXPECT_EQ(display.cursor.row, 24);
    EXPECT_EQ(display.cursor.column, 0);
    EXPECT_EQ(cell_row(display, 0), padded(""));
    EXPECT_EQ(cell_row(display, 23), padded("     last"));
    EXPECT_EQ(cell_row(display, 24), padded(""));
    EXPECT_EQ(display.cells[23 * text_columns + 5].attribute, 0x4F) << "attributes move with their cells";
    EXPECT_EQ(display.cells[24 * text_columns + 79].attribute, 0x07);

    // The new bottom row takes the attribute of the cell under the cursor.
    display.cursor = {24, 9};
    display.cells[24 * text_columns + 9].attribute = 0x2C;
    type(machine, "\n");
    for (int column = 0; column < text_columns; ++column) {
        ASSERT_EQ(display.cells[24 * text_columns + column].attribute, 0x2C) << column;
    }
}

TEST(Teletype, GraphicsModeDrawsGlyphsAndScrollsTheWholeScreen) {
    Machine machine;
    set_video_mode(machine, VideoMode::graphics_640x480);
    Display& display = machine.display;
    display.cursor = {29, 0};
    type(machine, "A", 12);
    const Glyph& glyph = font_8x16['A'];
    for (int y = 0; y < cell_height; ++y) {
        for (int x = 0; x < cell_width; ++x) {
            const bool set = glyph[y] & (0x80 >> x);
            ASSERT_EQ(display.pixels[(464 + y) * screen_width + x], set ? 12 : 0) << x << "," << y;
        }
    }
    display.pixels[5 * screen_width + 600] = 3;  // row 1 leaves the screen
    const auto before = display.pixels;
    type(machine, "\n");
    EXPECT_EQ(display.cursor.row, 29);
    for (int y = 0; y < 464; ++y) {
        for (int x = 0; x < screen_width; ++x) {
            ASSERT_EQ(display.pixels[y * screen_width + x], before[(y + 16) * screen_width + x]) << x << "," << y;
        }
    }
    for (int y = 464; y < screen_height; ++y) {
        for (int x = 0; x < screen_width; ++x) ASSERT_EQ(display.pixels[y * screen_width + x], 0);
    }
}

TEST(Teletype, BellSoundsTheSpeakerForAQuarterSecond) {
    Machine machine;
    const Counts start = machine.now();
    type(machine, "\a");
    std::lock_guard lock(machine.speaker.mutex);
    ASSERT_EQ(machine.speaker.changes.size(), 2u);
    EXPECT_TRUE(machine.speaker.changes[0].on);
    EXPECT_FALSE(machine.speaker.changes[1].on);
    EXPECT_GE(machine.speaker.changes[1].time - machine.speaker.changes[0].time, timer_hz / 4);
    EXPECT_GE(machine.now() - start, timer_hz / 4);
    EXPECT_EQ(machine.display.cursor.column, 0);
}

TEST(ScrollRowsUp, LeavesRowsOutsideTheWindow) {
    Machine machine;
    Display& display = machine.display;
    for (int row = 0; row < text_rows_text_mode; ++row) display.cells[row * text_columns].character = 'a' + row;
    scroll_rows_up(display, 2, 5, 0x30);
    std::string column_0;
    for (int row = 0; row < 8; ++row) column_0 += static_cast<char>(display.cells[row * text_columns].character);
    EXPECT_EQ(column_0, "abdef gh");
    EXPECT_EQ(display.cells[5 * text_columns + 40].attribute, 0x30);
    EXPECT_EQ(display.cells[6 * text_columns + 40].attribute, 0x07);
}

TEST(CopyShownScreen, CopiesWhatTheModeShows) {
    Machine machine;
    set_video_mode(machine, VideoMode::graphics_640x480);
    machine.display.pixels[1234] = 9;
    machine.display.cursor = {3, 4};
    ShownScreen shown;
    copy_shown_screen(machine.display, shown);
    EXPECT_EQ(shown.mode, VideoMode::graphics_640x480);
    EXPECT_EQ(shown.pixels[1234], 9);
    EXPECT_EQ(shown.cursor.row, 3);
    EXPECT_EQ(shown.cursor.column, 4);

    set_video_mode(machine, VideoMode::text_80x25);
    machine.display.cells[7] = {'k', 0x2A};
    copy_shown_screen(machine.display, shown);
    EXPECT_EQ(shown.mode, VideoMode::text_80x25);
    EXPECT_EQ(shown.cells[7].character, 'k');
    EXPECT_EQ(shown.cells[7].attribute, 0x2A);
}

TEST(ChangedRows, MarksRowsAndRangesAcrossWordsUntilTaken) {
    ChangedRows<screen_height> rows;
    EXPECT_FALSE(rows.any());
    rows.mark(0);
    rows.mark(63, 64);
    rows.mark(100, 99);  // an empty range
    rows.mark(120, 300);
    rows.mark(479);
    EXPECT_TRUE(rows.any());
    const ChangedRows<screen_height> taken = rows.take();
    EXPECT_EQ(changed_ranges(taken), "0 63-64 120-300 479");
    EXPECT_FALSE(rows.any()) << "taking leaves none";
    EXPECT_EQ(changed_ranges(rows), "");
    rows.mark_all();
    EXPECT_EQ(changed_ranges(rows), "0-479");
}

// What each write of the machine's display marks: the rows it changed, none where it changed nothing.
TEST(ChangedRows, EveryWriteOfTheDisplayMarksTheRowsItChanged) {
    struct Case {
        const char* name;
        VideoMode mode;
        std::function<void(Machine&)> write;
        const char* pixel_rows;
        const char* cell_rows;
    };
    const Case cases[] = {
        {"mode set", VideoMode::graphics_640x480,
         [](Machine& m) { set_video_mode(m, VideoMode::text_80x25); }, "0-479", "0-24"},
        {"glyph", VideoMode::graphics_640x480, [](Machine& m) { draw_glyph(m.display, 3, 7, 'A', 4); }, "48-63", ""},
        {"glyph over itself", VideoMode::graphics_640x480,
         [](Machine& m) {
             draw_glyph(m.display, 3, 7, 'A', 4);
             m.display.changed_pixel_rows.take();
             draw_glyph(m.display, 3, 7, 'A', 4);
         },
         "", ""},
        {"teletype glyph", VideoMode::graphics_640x480,
         [](Machine& m) { m.display.cursor = {2, 5}; teletype_output(m, 'x'); }, "32-47", ""},
        {"teletype cell", VideoMode::text_80x25,
         [](Machine& m) { m.display.cursor = {4, 5}; teletype_output(m, 'x'); }, "", "4"},
        {"teletype controls", VideoMode::text_80x25,
         [](Machine& m) { m.display.cursor = {4, 5}; type(m, "\r\n\b"); }, "", ""},
        {"teletype scroll, graphics", VideoMode::graphics_640x480,
         [](Machine& m) { m.display.cursor = {29, 0}; type(m, "\n"); }, "0-479", ""},
        {"teletype scroll, text", VideoMode::text_80x25,
         [](Machine& m) { m.display.cursor = {24, 0}; type(m, "\n"); }, "", "0-24"},
        {"scroll of a window, graphics", VideoMode::graphics_640x480,
         [](Machine& m) { scroll_rows_up(m.display, 2, 5); }, "32-95", ""},
        {"scroll of a window, text", VideoMode::text_80x25,
         [](Machine& m) { scroll_rows_up(m.display, 2, 5); }, "", "2-5"},
        {"copy of the shown screen", VideoMode::graphics_640x480,
         [](Machine& m) { ShownScreen shown; copy_shown_screen(m.display, shown); }, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        set_video_mode(machine, c.mode);
        for (int i = 0; i < screen_width * screen_height; i += 7) machine.display.pixels[i] = 9;
        for (TextCell& cell : machine.display.cells) cell = {'#', 0x1E};
        machine.display.changed_pixel_rows.take();
        machine.display.changed_cell_rows.take();
        c.write(machine);
        EXPECT_EQ(changed_ranges(machine.display.changed_pixel_rows.take()), c.pixel_rows);
        EXPECT_EQ(changed_ranges(machine.display.changed_cell_rows.take()), c.cell_rows);
    }
}

}  // namespace
}  // namespace karomix::machine
