/*
 * Tests the drawing operations, pixel reading, mode switching and clearing on a headless system.
 * The drawing tests compare the set of points holding a given colour with an expected set, so
 * order and repeated writes do not matter, and each table case that draws gets a fresh system so
 * that pictures cannot mix. Other tests check that console operations set the screen-used flag and
 * that failing calls paint nothing. Expected shapes are written out or built here, apart from the
 * clipped circle, which is compared with a whole one.
 */
#include "console/screen.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/screen_probe.h"
#include "console/text_output.h"

namespace karomix {
namespace {

using probe::painted_offsets;
using probe::painted_pixels;
using probe::pixel;
using probe::Point;
using probe::Points;
using probe::rectangle;

// The rings are offsets from the centre. A radius of 0 writes the centre eight times, which the
// set holds once.
const Points ring_0 = {{0, 0}};
// Four pixels from sixteen writes: the loop plots (0,1) and then (1,0), eight mirrored points each
// time.
const Points ring_1 = {{0, -1}, {-1, 0}, {1, 0}, {0, 1}};
// The loop visits (0,2), (1,2) and (2,1); the last only repeats the mirror images of the second.
const Points ring_2 = {{0, 2}, {0, -2}, {2, 0}, {-2, 0}, {1, 2}, {-1, 2}, {1, -2}, {-1, -2},
                       {2, 1}, {-2, 1}, {2, -1}, {-2, -1}};
// The loop visits (0,3), (1,3) and (2,2), giving 4, 8 and 4 different points.
const Points ring_3 = {{0, 3}, {0, -3}, {3, 0}, {-3, 0}, {1, 3}, {-1, 3}, {1, -3}, {-1, -3},
                       {3, 1}, {-3, 1}, {3, -1}, {-3, -1}, {2, 2}, {-2, 2}, {2, -2}, {-2, -2}};
// The loop visits (0,4), (1,4), (2,3) and (3,3), giving 4, 8, 8 and 4 different points.
const Points ring_4 = {{0, 4}, {0, -4}, {4, 0}, {-4, 0}, {1, 4}, {-1, 4}, {1, -4}, {-1, -4},
                       {4, 1}, {-4, 1}, {4, -1}, {-4, -1}, {2, 3}, {-2, 3}, {2, -3}, {-2, -3},
                       {3, 2}, {-3, 2}, {3, -2}, {-3, -2}, {3, 3}, {-3, 3}, {3, -3}, {-3, -3}};

// A headless system starts on the text screen, where the drawing operations fail. The switch also
// sets the screen-used flag, so a test of that flag cannot start from here.
HeadlessSystem graphics_system() {
    auto sys = make_headless_system();
    set_screen_mode(sys, Screen::graphics);
    return sys;
}

// The ring is a pointer to one of the constants above, so that several radii can share it.
struct CircleCase {
    float x, y, radius;
    Point centre;  // the centre after rounding
    const Points* ring;
};

TEST(DrawCircle, PaintsTheMidpointRingAroundTheRoundedCentre) {
    // The fractional centres show halves going to the even number from both sides: 100.5 falls to
    // 100 and 99.5 rises to 100. Radius 1.5 rises to 2 while 2.5 falls to 2, so both expect the
    // same ring.
    const CircleCase cases[] = {
        {320, 240, 0, {320, 240}, &ring_0},
        {320, 240, 1, {320, 240}, &ring_1},
        {320, 240, 2, {320, 240}, &ring_2},
        {320, 240, 3, {320, 240}, &ring_3},
        {320, 240, 4, {320, 240}, &ring_4},
        {320, 240, 0.5f, {320, 240}, &ring_0},  // halves go to the even radius
        {320, 240, 1.5f, {320, 240}, &ring_2},
        {320, 240, 2.5f, {320, 240}, &ring_2},
        {320.4f, 240.6f, 1, {320, 241}, &ring_1},
        {100.5f, 99.5f, 1, {100, 100}, &ring_1},
    };
    for (const CircleCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " r=" << c.radius);
        auto sys = graphics_system();
        // The centre gets another colour first, so that a ring touching it would show. With radius
        // 0 the ring is the centre itself, hence the condition on the later check.
        pixel(sys, c.centre.x, c.centre.y) = 2;
        draw_circle(sys, c.x, c.y, c.radius, 15);
        EXPECT_EQ(painted_offsets(sys, c.centre, 15), *c.ring);
        if (c.radius >= 1) {
            EXPECT_EQ(pixel(sys, c.centre.x, c.centre.y), 2) << "the centre is never part of the ring";
        }
    }
}

TEST(DrawCircle, SkipsPointsOffTheScreenWithoutWrapping) {
    auto whole = graphics_system();
    // The same radius drawn clear of the borders supplies the expected offsets; those left of
    // column 0 for a centre at x 5 are dropped.
    draw_circle(whole, 320, 240, 20, 15);
    Points expected;
    for (const Point& p : painted_offsets(whole, {320, 240}, 15)) {
        if (5 + p.x >= 0) expected.insert(p);
    }
    // Guards the test itself: if no point were cut off, the comparison below would say nothing
    // about clipping.
    ASSERT_LT(expected.size(), painted_pixels(whole, 15).size());

    auto clipped = graphics_system();
    // Pixels are stored row after row, so without the range test a point at (-1, 100) would land
    // on (639, 99).
    draw_circle(clipped, 5, 100, 20, 15);
    EXPECT_EQ(painted_offsets(clipped, {5, 100}, 15), expected);

    auto corner = graphics_system();
    // The centre is the last pixel of the screen, so only the five ring points with no positive
    // offset remain.
    draw_circle(corner, 639, 479, 3, 15);
    EXPECT_EQ(painted_offsets(corner, {639, 479}, 15), (Points{{0, -3}, {-3, 0}, {-1, -3}, {-3, -1}, {-2, -2}}));
}

TEST(Drawing, ColoursAboveFifteenDrawAsFifteen) {
    auto sys = graphics_system();
    // One call for each drawing operation. Keeping just the low four bits would turn 16 into 0 and
    // 200 into 8, so the test tells limiting from masking.
    fill_box(sys, 10, 10, 12, 10, 16);
    draw_circle(sys, 100, 100, 0, 200);
    draw_box(sys, 50, 50, 50, 50, 255);
    EXPECT_EQ(painted_pixels(sys, 15), (Points{{10, 10}, {11, 10}, {12, 10}, {100, 100}, {50, 50}}));
}

struct FillCase {
    const char* name;
    float x1, y1, x2, y2;
    Points filled;
};

// 640 and 480 are the first coordinates off the screen, so the cases that start there check the
// limits exactly. In the last case 9.5 and 10.5 both become 10, 11.5 becomes 12 and 11.4 becomes
// 11.
TEST(FillBox, FillsTheClampedRectangleOrNothingWhenWhollyOff) {
    const FillCase cases[] = {
        {"paddle", 100, 200, 120, 202, rectangle(100, 200, 120, 202)},
        {"corners in any order", 120, 202, 100, 200, rectangle(100, 200, 120, 202)},
        {"past the bottom right", 630, 470, 650, 490, rectangle(630, 470, 639, 479)},
        {"past the top left", -5, -3, 2, 1, rectangle(0, 0, 2, 1)},
        {"wholly above and left", -30, -30, -10, -10, {}},
        {"wholly right", 640, 10, 700, 20, {}},
        {"wholly below", 10, 480, 20, 500, {}},
        {"one pixel", 7, 7, 7, 7, {{7, 7}}},
        {"rounded corners", 9.5f, 10.5f, 11.5f, 11.4f, rectangle(10, 10, 12, 11)},
    };
    for (const FillCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto sys = graphics_system();
        fill_box(sys, c.x1, c.y1, c.x2, c.y2, 11);
        EXPECT_EQ(painted_pixels(sys, 11), c.filled);
    }
    auto paddle = graphics_system();
    fill_box(paddle, 100, 200, 120, 202, 11);
    // Both corners belong to the box: 21 columns by 3 rows make 63. This count does not depend on
    // the rectangle helper.
    EXPECT_EQ(painted_pixels(paddle, 11).size(), 63u);
}

// Both ends of each edge are included. The corner points are inserted twice and kept once.
Points outline(int left, int top, int right, int bottom) {
    Points points;
    for (int x = left; x <= right; ++x) points.insert({x, top}), points.insert({x, bottom});
    for (int y = top; y <= bottom; ++y) points.insert({left, y}), points.insert({right, y});
    return points;
}

// Drops the points outside the screen instead of moving them to its border. The limits are written
// out, so the expectation does not lean on the tested code.
Points on_screen(const Points& points) {
    Points kept;
    for (const Point& p : points) {
        if (p.x >= 0 && p.x < 640 && p.y >= 0 && p.y < 480) kept.insert(p);
    }
    return kept;
}

struct BoxCase {
    const char* name;
    float x1, y1, x2, y2;
    Points drawn;
};

TEST(DrawBox, DrawsTheOnScreenPixelsOfTheFourEdges) {
    // The box from -5,-5 to 5,5 tells clipping from clamping: only row 5 and column 5 are left, 11
    // pixels, whereas a clamped box would also show row 0 and column 0.
    const BoxCase cases[] = {
        {"field frame", 0, 50, 639, 451, outline(0, 50, 639, 451)},
        {"field frame, corners swapped", 639, 451, 0, 50, outline(0, 50, 639, 451)},
        {"other diagonal", 639, 50, 0, 451, outline(0, 50, 639, 451)},
        {"clipped, not clamped", -5, -5, 5, 5, on_screen(outline(-5, -5, 5, 5))},
        {"past the bottom right", 630, 470, 650, 490, on_screen(outline(630, 470, 650, 490))},
        {"a line", 10, 10, 20, 10, outline(10, 10, 20, 10)},
        {"one pixel", 7, 7, 7, 7, {{7, 7}}},
        {"wholly off", -30, -30, -10, -10, {}},
    };
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto sys = graphics_system();
        draw_box(sys, c.x1, c.y1, c.x2, c.y2, 2);
        EXPECT_EQ(painted_pixels(sys, 2), c.drawn);
    }
}

// The colour is an int in which -1 stands for a point off the screen.
struct ReadCase {
    float x, y;
    int colour;
};

TEST(ReadPixel, RoundsThePointAndGivesMinusOneOffTheScreen) {
    auto sys = graphics_system();
    // The pixels are set directly, so the test does not depend on the drawing operations.
    pixel(sys, 639, 479) = 9;
    pixel(sys, 638, 0) = 3;
    pixel(sys, 0, 0) = 5;
    pixel(sys, 2, 0) = 6;
    // 639.5 rounds to 640 and is off the screen, while 638.5 rounds down to 638. -0.5 rounds to
    // zero and is still on it, and 1.5 and 2.5 both read column 2.
    const ReadCase cases[] = {
        {639, 479, 9}, {640, 100, -1}, {-1, 0, -1},  {0, 480, -1}, {639.5f, 0, -1},
        {638.5f, 0, 3}, {-0.5f, 0, 5}, {1.5f, 0, 6}, {2.5f, 0, 6}, {100, 100, 0},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(read_pixel(sys, c.x, c.y), c.colour);
    }
}

TEST(ReadPixel, SeesTextAndDrawingsAlike) {
    auto sys = graphics_system();
    move_text_cursor(sys, 1, 1);
    set_text_colour(sys, 14);
    print_text(sys, "\xDB");  // the full block: every pixel of the cell
    EXPECT_EQ(read_pixel(sys, 0, 0), 14);
    // The last pixel of the first character cell, which is 8 wide and 16 high; x 8 belongs to the
    // next cell and is still blank.
    EXPECT_EQ(read_pixel(sys, 7, 15), 14);
    EXPECT_EQ(read_pixel(sys, 8, 0), 0);
}

TEST(SetScreenMode, ToTheShownScreenChangesNothing) {
    auto sys = graphics_system();
    // Picture, position and colour all get values that a real mode change would replace.
    fill_box(sys, 0, 0, 639, 479, 4);
    move_text_cursor(sys, 12, 34);
    set_text_colour(sys, 3);
    // A copy, taken before the call, so that the comparison is not of the array with itself.
    const auto pixels = sys->machine.display.pixels;
    set_screen_mode(sys, Screen::graphics);
    EXPECT_TRUE(sys->machine.display.pixels == pixels);
    EXPECT_EQ(sys->console.row, 12);
    EXPECT_EQ(sys->console.column, 34);
    EXPECT_EQ(sys->console.text_colour, 3);

    // Unlike a mode change, clearing keeps the text colour, so it is still 3 below.
    clear_screen(sys);
    EXPECT_TRUE(painted_pixels(sys, 0) == rectangle(0, 0, 639, 479)) << "row 30 included";
    EXPECT_EQ(read_pixel(sys, 639, 479), 0);
    // Pixel row 470 lies in text row 30, the last row, which scrolling leaves in place but
    // clearing must blank.
    EXPECT_EQ(read_pixel(sys, 320, 470), 0);
    EXPECT_EQ(sys->console.row, 1);
    EXPECT_EQ(sys->console.column, 1);
    EXPECT_EQ(sys->console.text_colour, 3);
}

TEST(SetScreenMode, SwitchingBlanksTheScreenAndResetsCursorAndColour) {
    auto sys = make_headless_system();
    move_text_cursor(sys, 20, 40);
    set_text_colour(sys, 2);
    print_text(sys, "text");
    set_screen_mode(sys, Screen::graphics);
    EXPECT_EQ(sys->machine.display.mode, machine::VideoMode::graphics_640x480);
    EXPECT_EQ(sys->console.text_colour, 15);
    EXPECT_EQ(sys->console.row, 1);
    EXPECT_EQ(sys->console.column, 1);
    EXPECT_TRUE(painted_pixels(sys, 0) == rectangle(0, 0, 639, 479));

    fill_box(sys, 0, 0, 10, 10, 4);
    // Row 30 does not exist on the text screen, so a position left over from graphics would be out
    // of range.
    move_text_cursor(sys, 30, 80);
    set_screen_mode(sys, Screen::text);
    EXPECT_EQ(sys->machine.display.mode, machine::VideoMode::text_80x25);
    EXPECT_EQ(sys->console.text_colour, 7);
    EXPECT_EQ(sys->console.row, 1);
    EXPECT_EQ(sys->console.column, 1);
    for (const machine::TextCell& cell : sys->machine.display.cells) {
        ASSERT_EQ(cell.character, ' ');
        // 0x07 is the text colour 7 that the switch sets.
        ASSERT_EQ(cell.attribute, 0x07);
    }
}

TEST(ClearScreen, BlanksEveryCellOfTheTextScreen) {
    auto sys = make_headless_system();
    // Row 25 does not take part in scrolling, so the text is still there when the screen is
    // cleared.
    move_text_cursor(sys, 25, 1);
    print_text(sys, "bottom row");
    clear_screen(sys);
    EXPECT_EQ(probe::text_screen_row(sys, 25), std::string(80, ' '));
    EXPECT_EQ(sys->console.row, 1);
    EXPECT_EQ(sys->console.column, 1);
    EXPECT_EQ(sys->machine.display.cursor.row, 0);
    EXPECT_EQ(sys->machine.display.cursor.column, 0);
}

TEST(ScreenUsed, EveryConsoleOperationSetsTheFlag) {
    // Includes calls with nothing to show, such as the mode already set or an empty text, because
    // the flag is set before those cases are told apart.
    const std::vector<std::pair<const char*, std::function<void(System&)>>> cases = {
        {"set_screen_mode to the shown screen", [](System& s) { set_screen_mode(s, Screen::text); }},
        {"clear_screen", [](System& s) { clear_screen(s); }},
        {"set_text_colour", [](System& s) { set_text_colour(s, 7); }},
        {"move_text_cursor", [](System& s) { move_text_cursor(s, 1, 1); }},
        {"print_text of nothing", [](System& s) { print_text(s, ""); }},
        {"text_line_end", [](System& s) { text_line_end(s); }},
    };
    for (const auto& [name, operation] : cases) {
        SCOPED_TRACE(name);
        auto sys = make_headless_system();
        // The flag has to start clear, or the check after the operation would prove nothing.
        ASSERT_FALSE(sys->process.screen_used);
        operation(sys);
        EXPECT_TRUE(sys->process.screen_used);
    }
}

// The call is stored as a function, so that operations with different arguments fit in one table.
struct FatalCase {
    const char* name;
    std::function<void(System&)> call;
    ErrorCode code;
};

TEST(Drawing, FailsWithoutDrawingAnything) {
    // The arguments are all valid, so the text mode is the only reason to fail.
    const FatalCase on_text_screen[] = {
        {"draw_box", [](System& s) { draw_box(s, 0, 0, 10, 10, 15); }, error::illegal_function_call},
        {"fill_box", [](System& s) { fill_box(s, 0, 0, 10, 10, 15); }, error::illegal_function_call},
        {"draw_circle", [](System& s) { draw_circle(s, 100, 100, 5, 15); }, error::illegal_function_call},
        {"read_pixel", [](System& s) { read_pixel(s, 0, 0); }, error::illegal_function_call},
    };
    for (const FatalCase& c : on_text_screen) {
        SCOPED_TRACE(c.name);
        auto sys = make_headless_system();
        probe::expect_fatal(sys, c.code, [&] { c.call(sys); });
        EXPECT_TRUE(painted_pixels(sys, 15).empty());
        EXPECT_EQ(sys->machine.display.mode, machine::VideoMode::text_80x25);
    }
    // The limits are tested closely: -0.25 would pass as 0 if it were rounded first, 32767.5 goes
    // to the even 32768, and -32769 is one below the smallest 16-bit integer.
    const FatalCase on_graphics_screen[] = {
        {"radius -1", [](System& s) { draw_circle(s, 320, 240, -1, 15); }, error::illegal_function_call},
        {"radius -0.25, tested before rounding", [](System& s) { draw_circle(s, 320, 240, -0.25f, 15); },
         error::illegal_function_call},
        {"radius 32767.5 rounds to 32768", [](System& s) { draw_circle(s, 320, 240, 32767.5f, 15); },
         error::overflow},
        {"radius 1e9", [](System& s) { draw_circle(s, 320, 240, 1e9f, 15); }, error::overflow},
        {"centre beyond 16 bits", [](System& s) { draw_circle(s, 40000, 240, 1, 15); }, error::overflow},
        {"corner beyond 16 bits", [](System& s) { fill_box(s, 0, 0, 10, -32769, 15); }, error::overflow},
    };
    for (const FatalCase& c : on_graphics_screen) {
        SCOPED_TRACE(c.name);
        auto sys = graphics_system();
        probe::expect_fatal(sys, c.code, [&] { c.call(sys); });
        // In the last case three of the four corner values are good, so an empty screen shows that
        // the fourth is checked before any row is filled.
        EXPECT_TRUE(painted_pixels(sys, 15).empty());
    }
}

TEST(DrawCircle, TheLargestRadiusIsDrawnOffTheScreen) {
    auto sys = graphics_system();
    // 32767.4 rounds to 32767, the largest radius accepted. The points reach x 33087, beyond 16
    // bits, so the plotting must work in wider integers for them to be skipped and not wrap onto
    // the screen.
    draw_circle(sys, 320, 240, 32767.4f, 15);
    EXPECT_TRUE(painted_pixels(sys, 15).empty());
}

}  // namespace
}  // namespace karomix
