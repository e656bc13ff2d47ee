#include "console/text_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "console/screen.h"
#include "tests/support/screen_probe.h"

namespace karomix {
namespace {

using probe::painted_pixels;
using probe::pixel;
using probe::rectangle;
using probe::row_text;

HeadlessSystem graphics_system() {
    auto sys = make_headless_system();
    set_screen_mode(sys, Screen::graphics);
    return sys;
}

std::string blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// `text` placed at 1-based `column` of an otherwise blank row.
std::string row_with(int column, const std::string& text) {
    std::string row = blanks(80);
    row.replace(static_cast<std::size_t>(column - 1), text.size(), text);
    return row;
}

void expect_cursor(System& sys, int row, int column) {
    EXPECT_EQ(sys.console.row, row);
    EXPECT_EQ(sys.console.column, column);
}

// A one-pixel mark in the cell of `row`, column 80; it shows where scrolling took it.
void mark_row(System& sys, int row) { pixel(sys, 635, (row - 1) * 16 + 5) = 12; }
std::set<int> marked_rows(System& sys) {
    std::set<int> rows;
    for (const probe::Point& p : painted_pixels(sys, 12)) rows.insert(p.y / 16 + 1);
    return rows;
}

TEST(PrintText, TheLastColumnOfTheLastRowLeavesTheCursorAtColumn81) {
    auto sys = graphics_system();
    const probe::Points cell_of_x = rectangle(632, 464, 639, 479);
    mark_row(sys, 29);
    move_text_cursor(sys, 30, 80);
    print_text(sys, "X");
    EXPECT_EQ(probe::cell_character(sys, 30, 80), 'X');
    const probe::Points glyph = painted_pixels(sys, 15);
    EXPECT_FALSE(glyph.empty());
    EXPECT_TRUE(std::includes(cell_of_x.begin(), cell_of_x.end(), glyph.begin(), glyph.end()));
    expect_cursor(sys, 30, 81);
    EXPECT_EQ(marked_rows(sys), std::set<int>{29});
}

TEST(PrintText, AnItemThatDoesNotFitOnTheLastRowScrollsTheAreaAbove) {
    auto sys = graphics_system();
    for (int row : {1, 2, 29}) mark_row(sys, row);
    move_text_cursor(sys, 30, 54);
    const std::string top_score = "Top: NAME 1234 at level 3";  // 25 characters and the blank below
    print_text(sys, top_score + " ");
    expect_cursor(sys, 30, 80);
    print_text(sys, "10");
    EXPECT_EQ(row_text(sys, 30), row_with(54, top_score));
    EXPECT_EQ(row_text(sys, 29), row_with(1, "10"));
    expect_cursor(sys, 29, 3);
    // Rows 2 and 29 moved up one row; row 1 left the screen.
    EXPECT_EQ(marked_rows(sys), (std::set<int>{1, 28}));
}

TEST(TextLineEnd, OnTheBottomRowsScrollsTheAreaOnce) {
    struct Case {
        int row;
        LineEnd end;
        int cursor_row;
        std::set<int> marks;  // from marks on rows 2 and 29
    };
    const Case cases[] = {
        {30, LineEnd::yes, 29, {1, 28}},
        {29, LineEnd::yes, 29, {1, 28}},
        {28, LineEnd::yes, 29, {2, 29}},
        {30, LineEnd::no, 30, {2, 29}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        auto sys = graphics_system();
        mark_row(sys, 2);
        mark_row(sys, 29);
        move_text_cursor(sys, static_cast<std::int16_t>(c.row), 1);
        print_text(sys, "Q", c.end);
        expect_cursor(sys, c.cursor_row, c.end == LineEnd::yes ? 1 : 2);
        EXPECT_EQ(marked_rows(sys), c.marks);
    }
}

TEST(TextLineEnd, ScrollingMovesRows2To29Up16PixelsAndBlanksRow29) {
    auto sys = graphics_system();
    fill_box(sys, 0, 0, 639, 479, 6);
    move_text_cursor(sys, 30, 1);
    text_line_end(sys);
    probe::Points kept = rectangle(0, 0, 639, 447);
    kept.merge(rectangle(0, 464, 639, 479));
    EXPECT_EQ(painted_pixels(sys, 6), kept);
}

struct FitCase {
    const char* name;
    int row, column, length;
    LineEnd end;
    std::vector<std::pair<int, std::string>> rows;  // rows that must read back as given
    int cursor_row, cursor_column;
};

TEST(PrintText, MovesAWholeItemThatDoesNotFitToTheNextRow) {
    std::string letters;
    for (int i = 0; i < 200; ++i) letters += static_cast<char>('A' + i % 26);
    auto first = [&](int n) { return letters.substr(0, static_cast<std::size_t>(n)); };
    const FitCase cases[] = {
        {"fits exactly", 5, 71, 10, LineEnd::no, {{5, row_with(71, first(10))}}, 5, 81},
        {"one too many", 5, 72, 10, LineEnd::no, {{5, blanks(80)}, {6, row_with(1, first(10))}}, 6, 11},
        {"difficulty prompt", 13, 12, 74, LineEnd::yes, {{13, blanks(80)}, {14, row_with(1, first(74))}}, 15, 1},
        {"from row 14 column 18", 14, 18, 65, LineEnd::no, {{15, row_with(1, first(65))}}, 15, 66},
        {"80 then a line end", 7, 1, 80, LineEnd::yes, {{7, first(80)}, {8, blanks(80)}}, 8, 1},
        {"longer than a row wraps", 7, 1, 100, LineEnd::no, {{7, first(80)}, {8, row_with(1, letters.substr(80, 20))}},
         8, 21},
        {"moved, then wraps", 7, 5, 81, LineEnd::no, {{7, blanks(80)}, {8, first(80)}, {9, row_with(1, "C")}}, 9, 2},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto sys = graphics_system();
        move_text_cursor(sys, static_cast<std::int16_t>(c.row), static_cast<std::int16_t>(c.column));
        print_text(sys, first(c.length), c.end);
        for (const auto& [row, text] : c.rows) EXPECT_EQ(row_text(sys, row), text) << "row " << row;
        expect_cursor(sys, c.cursor_row, c.cursor_column);
    }
}

TEST(PrintText, AtColumn81EveryNonEmptyItemStartsOnTheNextRow) {
    auto sys = graphics_system();
    move_text_cursor(sys, 10, 80);
    print_text(sys, "a");
    const auto pixels = sys->machine.display.pixels;
    print_text(sys, "");
    EXPECT_TRUE(sys->machine.display.pixels == pixels);
    expect_cursor(sys, 10, 81);
    print_text(sys, "", LineEnd::yes);
    expect_cursor(sys, 11, 1);
    move_text_cursor(sys, 10, 80);
    print_text(sys, "a");
    print_text(sys, "b");
    EXPECT_EQ(row_text(sys, 11), row_with(1, "b"));
}

TEST(PrintNumber, TheWholePrintedFormIsOneItem) {
    auto sys = graphics_system();
    move_text_cursor(sys, 3, 79);
    print_number(sys, 5.0f);
    EXPECT_EQ(row_text(sys, 3), blanks(80));
    EXPECT_EQ(row_text(sys, 4), row_with(1, " 5 "));
    expect_cursor(sys, 4, 4);
    print_number(sys, std::int16_t{-12}, LineEnd::yes);
    EXPECT_EQ(row_text(sys, 4), row_with(1, " 5 -12 "));
    expect_cursor(sys, 5, 1);
}

TEST(PrintText, ACharacterPaintsItsWholeCell) {
    auto sys = graphics_system();
    fill_box(sys, 0, 0, 639, 479, 1);
    move_text_cursor(sys, 14, 25);
    print_text(sys, blanks(33));
    EXPECT_EQ(painted_pixels(sys, 0), rectangle(192, 208, 455, 223));
    expect_cursor(sys, 14, 58);
}

TEST(PrintText, NewTextLeavesNoPixelOfTheOldText) {
    auto overwritten = graphics_system();
    move_text_cursor(overwritten, 3, 40);
    set_text_colour(overwritten, 14);
    print_text(overwritten, "Sound is ON ");
    move_text_cursor(overwritten, 3, 40);
    set_text_colour(overwritten, 4);
    print_text(overwritten, "Sound is OFF");

    auto fresh = graphics_system();
    move_text_cursor(fresh, 3, 40);
    set_text_colour(fresh, 4);
    print_text(fresh, "Sound is OFF");
    EXPECT_TRUE(overwritten->machine.display.pixels == fresh->machine.display.pixels);
    EXPECT_EQ(row_text(overwritten, 3), row_with(40, "Sound is OFF"));
}

struct CursorCase {
    Screen screen;
    int row, column;
    bool accepted;
};

TEST(MoveTextCursor, AcceptsOnlyCellsOfTheGrid) {
    const CursorCase cases[] = {
        {Screen::graphics, 30, 1, true},   {Screen::graphics, 1, 80, true},   {Screen::graphics, 31, 1, false},
        {Screen::graphics, 0, 5, false},   {Screen::graphics, 5, 81, false},  {Screen::graphics, 5, 0, false},
        {Screen::graphics, -1, 5, false},  {Screen::graphics, 5, -3, false},  {Screen::text, 25, 80, true},
        {Screen::text, 26, 1, false},
    };
    for (const CursorCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.row << "," << c.column);
        auto sys = make_headless_system();
        set_screen_mode(sys, c.screen);
        move_text_cursor(sys, 7, 9);
        const auto move = [&] {
            move_text_cursor(sys, static_cast<std::int16_t>(c.row), static_cast<std::int16_t>(c.column));
        };
        if (c.accepted) {
            move();
            expect_cursor(sys, c.row, c.column);
            EXPECT_EQ(sys->machine.display.cursor.row, c.row - 1);
            EXPECT_EQ(sys->machine.display.cursor.column, c.column - 1);
        } else {
            probe::expect_fatal(sys, error::illegal_function_call, move);
            expect_cursor(sys, 7, 9);
        }
    }
}

struct ColourCase {
    Screen screen;
    int colour;
    bool accepted;
};

TEST(SetTextColour, AcceptsSixteenColoursOnGraphicsAndBlinkingOnText) {
    const ColourCase cases[] = {
        {Screen::graphics, 0, true}, {Screen::graphics, 15, true}, {Screen::graphics, 16, false},
        {Screen::graphics, -1, false}, {Screen::text, 16, true}, {Screen::text, 31, true},
        {Screen::text, 32, false}, {Screen::text, -1, false},
    };
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.screen == Screen::text ? "text " : "graphics ") << c.colour);
        auto sys = make_headless_system();
        set_screen_mode(sys, c.screen);
        set_text_colour(sys, 2);
        const auto set = [&] { set_text_colour(sys, static_cast<std::int16_t>(c.colour)); };
        if (c.accepted) {
            set();
            EXPECT_EQ(sys->console.text_colour, c.colour);
        } else {
            probe::expect_fatal(sys, error::illegal_function_call, set);
            EXPECT_EQ(sys->console.text_colour, 2);
        }
    }
}

TEST(TextScreen, CellsTakeTheCharacterAndTheColourAttribute) {
    auto sys = make_headless_system();
    const auto& cells = sys->machine.display.cells;
    move_text_cursor(sys, 2, 3);
    set_text_colour(sys, 16);
    print_text(sys, "A");
    set_text_colour(sys, 31);
    print_text(sys, "B");
    set_text_colour(sys, 9);
    print_text(sys, "C");
    EXPECT_EQ(probe::text_screen_row(sys, 2), row_with(3, "ABC"));
    EXPECT_EQ(cells[80 + 2].attribute, 0x80);  // colour 0 blinking
    EXPECT_EQ(cells[80 + 3].attribute, 0x8F);
    EXPECT_EQ(cells[80 + 4].attribute, 0x09);
    EXPECT_EQ(cells[80 + 5].attribute, 0x07) << "cells not written keep theirs";
}

TEST(TextScreen, LineEndsScrollRows1To24AndKeepRow25) {
    auto sys = make_headless_system();
    move_text_cursor(sys, 1, 1);
    print_text(sys, "first");
    move_text_cursor(sys, 2, 1);
    print_text(sys, "second");
    move_text_cursor(sys, 24, 1);
    print_text(sys, "row 24");
    move_text_cursor(sys, 25, 1);
    print_text(sys, "row 25", LineEnd::yes);
    expect_cursor(sys, 24, 1);
    EXPECT_EQ(probe::text_screen_row(sys, 1), row_with(1, "second"));
    EXPECT_EQ(probe::text_screen_row(sys, 23), row_with(1, "row 24"));
    EXPECT_EQ(probe::text_screen_row(sys, 24), blanks(80));
    EXPECT_EQ(probe::text_screen_row(sys, 25), row_with(1, "row 25"));
    move_text_cursor(sys, 25, 78);
    print_text(sys, "wrap");
    EXPECT_EQ(probe::text_screen_row(sys, 24), row_with(1, "wrap"));
    EXPECT_EQ(probe::text_screen_row(sys, 25), row_with(1, "row 25"));
}

TEST(FatalReport, ContinuesAtTheTextCursor) {
    auto sys = make_headless_system();
    move_text_cursor(sys, 3, 1);
    print_text(sys, "Hello", LineEnd::yes);
    EXPECT_THROW(move_text_cursor(sys, 0, 0), ProcessExit);
    EXPECT_EQ(probe::text_screen_row(sys, 3), row_with(1, "Hello"));
    EXPECT_EQ(probe::text_screen_row(sys, 4), blanks(80));
    EXPECT_EQ(probe::text_screen_row(sys, 5).substr(0, 21), "Illegal function call");
}

class PrinterEcho : public testing::Test {
protected:
    void SetUp() override {
        path_ = std::filesystem::temp_directory_path() /
                ("karomix_printer_" + std::to_string(::getpid()) + "_" +
                 testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt");
        std::filesystem::remove(path_);
    }
    void TearDown() override { std::filesystem::remove(path_); }
    HeadlessSystem printer_system(const std::filesystem::path& printer) const {
        machine::Config config;
        config.printer_path = printer.string();
        auto sys = make_headless_system(config);
        set_screen_mode(sys, Screen::graphics);
        return sys;
    }
    std::string printed() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    std::filesystem::path path_;
};

TEST_F(PrinterEcho, EveryCharacterWrittenWhileOnIsAppended) {
    { std::ofstream(path_, std::ios::binary) << "before\r\n"; }
    auto sys = printer_system(path_);
    print_text(sys, "off ");
    toggle_printer_echo(sys->console);
    EXPECT_TRUE(sys->console.printer_echo);
    move_text_cursor(sys, 30, 75);
    print_text(sys, "Score", LineEnd::yes);
    print_number(sys, 42.0f);
    move_text_cursor(sys, 5, 78);
    print_text(sys, "wrap");     // the row-fit line end is printed too
    text_line_end(sys);
    toggle_printer_echo(sys->console);
    print_text(sys, "not printed", LineEnd::yes);
    EXPECT_FALSE(sys->console.printer_echo);
    EXPECT_EQ(printed(), "before\r\nScore\r\n 42 \r\nwrap\r\n");
}

TEST_F(PrinterEcho, AFailedWriteIsADeviceError) {
    auto sys = printer_system(path_ / "no such folder" / "printer.txt");
    toggle_printer_echo(sys->console);
    probe::expect_fatal(sys, error::device_io_error, [&] { print_text(sys, "x"); });
    EXPECT_EQ(probe::cell_character(sys, 1, 1), 'x') << "the screen is written first";
}

}  // namespace
}  // namespace karomix
