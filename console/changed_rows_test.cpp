// Every write of the console's screens marks the rows it changed in the
// display's record: the page compares and converts no other rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "console/screen.h"
#include "console/text_output.h"
#include "context/system.h"
#include "tests/support/screen_text.h"

namespace karomix {
namespace {

using testing::changed_ranges;
using testing::unmarked_changed_rows;

// Drawings mark the rows whose pixels they changed, so that one drawn again
// over itself (the game's field frame, every frame) marks none; clearing and
// scrolling mark their rows whole.
TEST(ChangedRows, EveryConsoleWriteMarksTheRowsItChanged) {
    struct Case {
        const char* name;
        Screen screen;
        std::function<void(System&)> write;
        const char* pixel_rows;
        const char* cell_rows;
        const char* pixel_rows_again;  // the same write once more
        const char* cell_rows_again;
    };
    const auto graphics = Screen::graphics;
    const auto text = Screen::text;
    const Case cases[] = {
        {"filled box", graphics, [](System& s) { fill_box(s, 10, 109, 20, 100, 4); }, "100-109", "", "", ""},
        {"filled box, clipped", graphics, [](System& s) { fill_box(s, 630, 470, 650, 490, 14); }, "470-479", "", "", ""},
        {"filled box, wholly off", graphics, [](System& s) { fill_box(s, -30, -30, -10, -10, 12); }, "", "", "", ""},
        {"filled box, off at the side", graphics, [](System& s) { fill_box(s, 650, 10, 700, 20, 12); }, "", "", "", ""},
        {"box", graphics, [](System& s) { draw_box(s, 0, 50, 639, 451, 2); }, "50-451", "", "", ""},
        {"box, its top and bottom off", graphics, [](System& s) { draw_box(s, 5, -10, 20, 500, 2); }, "0-479", "", "", ""},
        {"box, its sides off", graphics, [](System& s) { draw_box(s, -10, 30, 700, 40, 2); }, "30 40", "", "", ""},
        {"circle", graphics, [](System& s) { draw_circle(s, 320, 240, 5, 15); }, "235-245", "", "", ""},
        {"circle, partly off", graphics, [](System& s) { draw_circle(s, 5, -3, 4, 15); }, "0-1", "", "", ""},
        {"circle of radius 0", graphics, [](System& s) { draw_circle(s, 7, 9, 0, 15); }, "9", "", "", ""},
        {"pixel read", graphics, [](System& s) { read_pixel(s, 7, 9); }, "", "", "", ""},
        {"text, graphics", graphics, [](System& s) { move_text_cursor(s, 3, 5); print_text(s, "Score ="); },
         "32-47", "", "", ""},
        {"text scrolling, graphics", graphics,
         [](System& s) { move_text_cursor(s, 30, 1); print_text(s, "x", LineEnd::yes); }, "0-479", "", "0-463", ""},
        {"clear, graphics", graphics, [](System& s) { clear_screen(s); }, "0-479", "", "0-479", ""},
        {"same mode", graphics, [](System& s) { set_screen_mode(s, Screen::graphics); }, "", "", "", ""},
        {"mode switch", graphics, [](System& s) { set_screen_mode(s, Screen::text); }, "0-479", "0-24", "", ""},
        {"cursor and colour", text, [](System& s) { move_text_cursor(s, 3, 5); set_text_colour(s, 4); }, "", "", "", ""},
        {"text, text screen", text, [](System& s) { move_text_cursor(s, 3, 5); print_text(s, "Hi"); }, "", "2", "", "2"},
        {"text moved to the next row, text screen", text,
         [](System& s) { move_text_cursor(s, 3, 75); print_text(s, std::string(10, 'w')); }, "", "3", "", "3"},
        {"text wrapping, text screen", text,
         [](System& s) { move_text_cursor(s, 3, 1); print_text(s, std::string(90, 'w')); }, "", "2-3", "", "2-3"},
        {"text scrolling, text screen", text,
         [](System& s) { move_text_cursor(s, 24, 1); print_text(s, "x", LineEnd::yes); }, "", "0-23", "", "0-23"},
        {"clear, text screen", text, [](System& s) { clear_screen(s); }, "", "0-24", "", "0-24"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sys = make_headless_system();
        set_screen_mode(sys, c.screen);
        machine::Display& display = sys->machine.display;
        for (std::size_t i = 0; i < display.pixels.size(); i += 7) display.pixels[i] = 9;
        for (machine::TextCell& cell : display.cells) cell = {'#', 0x1E};
        for (int time = 0; time < 2; ++time) {
            SCOPED_TRACE(time == 0 ? "written" : "written again");
            display.changed_pixel_rows.take();
            display.changed_cell_rows.take();
            const auto pixels = display.pixels;
            const auto cells = display.cells;
            c.write(sys);
            const auto pixel_rows = display.changed_pixel_rows.take();
            const auto cell_rows = display.changed_cell_rows.take();
            EXPECT_EQ(changed_ranges(pixel_rows), time == 0 ? c.pixel_rows : c.pixel_rows_again);
            EXPECT_EQ(changed_ranges(cell_rows), time == 0 ? c.cell_rows : c.cell_rows_again);
            EXPECT_EQ(unmarked_changed_rows(pixels, display.pixels, pixel_rows), std::vector<int>{}) << "pixel rows";
            EXPECT_EQ(unmarked_changed_rows(cells, display.cells, cell_rows), std::vector<int>{}) << "cell rows";
        }
    }
}

}  // namespace
}  // namespace karomix
