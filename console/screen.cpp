/*
 * Switches between the text and graphics screens and draws boxes, circles and single pixels into
 * the machine's display. The mode, clear and drawing operations first mark the screen as used and
 * charge a call. The drawing ones then demand the graphics mode and round their coordinates before
 * they write a pixel, so a failing call leaves the picture as it was. Rows whose pixels change are
 * marked in the display, and the pixels written are charged at the end. Console rows and columns
 * count from 1, pixels and the display cursor from 0.
 */
#include "console/screen.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "context/error.h"
#include "context/system.h"

namespace karomix {

namespace {

using machine::Cost;
using machine::screen_height;
using machine::screen_width;
using machine::VideoMode;

bool graphics_shown(const System& system) { return system.machine.display.mode == VideoMode::graphics_640x480; }

// Callers go on as if graphics were certain, so this relies on fatal_error not returning. The
// location is the one handed to the public operation, so the error names its caller.
void require_graphics(System& system, const std::source_location& where) {
    if (!graphics_shown(system)) fatal_error(system, error::illegal_function_call, where);
}

// Nearest, halves to even (the default rounding mode). A value that does not
// fit a 16-bit coordinate fails like any conversion to a 16-bit integer.
int rounded(System& system, float value, const std::source_location& where) {
    const float whole = std::nearbyint(value);
    // The negated test also catches NaN, for which both comparisons are false. 32767.4 becomes
    // 32767 and passes; 32767.5 becomes 32768 and fails.
    if (!(whole >= -32768.0f && whole <= 32767.0f)) fatal_error(system, error::overflow, where);
    return static_cast<int>(whole);
}

// Colours above 15, read as unsigned 16-bit numbers, draw as 15.
std::uint8_t drawing_colour(int colour) {
    // The cast wraps, so -1 becomes 65535 and draws as 15, while 65536 becomes 0 and draws as 0.
    const unsigned value = static_cast<std::uint16_t>(colour);
    return static_cast<std::uint8_t>(value > 15 ? 15 : value);
}

bool on_screen(int x, int y) {
    // A negative coordinate turns into a huge unsigned number, so one comparison per axis rejects
    // both sides.
    return static_cast<unsigned>(x) < static_cast<unsigned>(screen_width) &&
           static_cast<unsigned>(y) < static_cast<unsigned>(screen_height);
}

// The on-screen part of row y from x_from to x_to (x_from <= x_to); returns the pixels written.
int draw_row(machine::Display& display, int y, int x_from, int x_to, std::uint8_t colour) {
    if (y < 0 || y >= screen_height) return 0;
    x_from = std::max(x_from, 0);
    x_to = std::min(x_to, screen_width - 1);
    // A span wholly off one side comes out of the clamping reversed: 700 to 710 becomes 700 to
    // 639. Its negative length would reach memset as an enormous size.
    if (x_from > x_to) return 0;
    std::uint8_t* from = display.pixels.data() + y * screen_width + x_from;
    std::uint8_t* to = from + (x_to - x_from + 1);
    // The old colours have to be compared before memset overwrites them.
    if (std::find_if(from, to, [colour](std::uint8_t old) { return old != colour; }) != to) {
        display.changed_pixel_rows.mark(y);
    }
    std::memset(from, colour, static_cast<std::size_t>(to - from));
    return x_to - x_from + 1;
}

// One pixel; its row is marked only when its colour changes (the game draws
// its field's frame again every frame).
void put_pixel(machine::Display& display, int x, int y, std::uint8_t colour) {
    // There is no range check here: draw_column clamps its range and draw_circle asks on_screen
    // first.
    std::uint8_t& pixel = display.pixels[y * screen_width + x];
    if (pixel != colour) display.changed_pixel_rows.mark(y);
    pixel = colour;
}

int draw_column(machine::Display& display, int x, int y_from, int y_to, std::uint8_t colour) {
    if (x < 0 || x >= screen_width) return 0;
    y_from = std::max(y_from, 0);
    y_to = std::min(y_to, screen_height - 1);
    for (int y = y_from; y <= y_to; ++y) put_pixel(display, x, y, colour);
    // An empty range must count as 0: rows -30 to -10 clamp to 0 to -10, which the formula alone
    // would count as -9.
    return y_from > y_to ? 0 : y_to - y_from + 1;
}

// Keeps the corners in the order given. The edges of a box lie at the raw values, while spans run
// between the sorted ones.
struct Corners {
    int x1, y1, x2, y2;
    int left() const { return std::min(x1, x2); }
    int right() const { return std::max(x1, x2); }
    int top() const { return std::min(y1, y2); }
    int bottom() const { return std::max(y1, y2); }
};

// All four values are converted before anything is drawn, so a single one out of range stops the
// whole operation.
Corners rounded_corners(System& system, float x1, float y1, float x2, float y2, const std::source_location& where) {
    return {rounded(system, x1, where), rounded(system, y1, where), rounded(system, x2, where),
            rounded(system, y2, where)};
}

}  // namespace

void mark_screen_used(System& system) { system.process.screen_used = true; }

void set_screen_mode(System& system, Screen screen, std::source_location) {
    mark_screen_used(system);
    machine::Machine& m = system.machine;
    m.spend(Cost::call);
    const VideoMode mode = screen == Screen::graphics ? VideoMode::graphics_640x480 : VideoMode::text_80x25;
    // Asking for the mode already shown costs a call but keeps the picture, the text position and
    // the colour.
    if (m.display.mode == mode) return;
    m.spend(Cost::bios_call);
    // The mode set blanks the new screen and loads the default palette.
    machine::set_video_mode(m, mode);
    // The console state is held apart from the display, so it is reset here to match the blank
    // screen.
    system.console.row = 1;
    system.console.column = 1;
    system.console.text_colour = screen == Screen::graphics ? 15 : 7;
}

void clear_screen(System& system) {
    mark_screen_used(system);
    machine::Machine& m = system.machine;
    m.spend(Cost::call);
    machine::Display& display = m.display;
    if (graphics_shown(system)) {
        // Graphics are blanked to colour 0 whatever the text colour is; on the text screen the
        // spaces take the current text colour.
        display.pixels.fill(0);
        display.changed_pixel_rows.mark_all();
        m.spend(Cost::scroll_row, screen_height);
    } else {
        display.cells.fill(machine::TextCell{' ', text_attribute(system.console.text_colour)});
        display.changed_cell_rows.mark_all();
        m.spend(Cost::scroll_row, machine::text_rows_text_mode);
    }
    system.console.row = 1;
    system.console.column = 1;
    // Same cell as console row 1, column 1, counted from 0. The console's text colour is left
    // alone.
    display.cursor.row = 0;
    display.cursor.column = 0;
}

void draw_box(System& system, float x1, float y1, float x2, float y2, int colour, std::source_location where) {
    mark_screen_used(system);
    system.machine.spend(Cost::call);
    require_graphics(system, where);
    const Corners box = rounded_corners(system, x1, y1, x2, y2, where);
    const std::uint8_t c = drawing_colour(colour);
    machine::Display& display = system.machine.display;
    // Each edge is clipped by itself, so an edge off the screen is missing rather than moved to
    // the border. A box from -5,-5 to 5,5 shows only row 5 and column 5. Corners are written by a
    // row and a column and counted twice: a one-pixel box counts 4.
    int written = draw_row(display, box.y1, box.left(), box.right(), c);
    written += draw_row(display, box.y2, box.left(), box.right(), c);
    written += draw_column(display, box.x1, box.top(), box.bottom(), c);
    written += draw_column(display, box.x2, box.top(), box.bottom(), c);
    system.machine.spend(Cost::pixel, written);
}

void fill_box(System& system, float x1, float y1, float x2, float y2, int colour, std::source_location where) {
    mark_screen_used(system);
    system.machine.spend(Cost::call);
    require_graphics(system, where);
    const Corners box = rounded_corners(system, x1, y1, x2, y2, where);
    if (box.right() < 0 || box.left() >= screen_width || box.bottom() < 0 || box.top() >= screen_height) return;
    const std::uint8_t c = drawing_colour(colour);
    machine::Display& display = system.machine.display;
    // Clamping the rows here bounds the loop by the screen height; a box from -32768 to 32767
    // would otherwise take 65536 turns. draw_row clips the columns.
    const int top = std::max(box.top(), 0);
    const int bottom = std::min(box.bottom(), screen_height - 1);
    int written = 0;
    for (int y = top; y <= bottom; ++y) written += draw_row(display, y, box.left(), box.right(), c);
    system.machine.spend(Cost::pixel, written);
}

void draw_circle(System& system, float x, float y, float radius, int colour, std::source_location where) {
    mark_screen_used(system);
    system.machine.spend(Cost::call);
    require_graphics(system, where);
    // Tested before rounding, because -0.25 would round to zero and pass as a radius of 0.
    if (radius < 0.0f) fatal_error(system, error::illegal_function_call, where);
    const int cx = rounded(system, x, where);
    const int cy = rounded(system, y, where);
    const float whole_radius = std::nearbyint(radius);
    // Only the upper limit is left to test. NaN passes the sign test above and is caught here by
    // the negation.
    if (!(whole_radius <= 32767.0f)) fatal_error(system, error::overflow, where);

    const std::uint8_t c = drawing_colour(colour);
    machine::Display& display = system.machine.display;
    int written = 0;
    auto plot = [&](int px, int py) {
        if (!on_screen(px, py)) return;
        put_pixel(display, px, py, c);
        ++written;
    };
    // Midpoint circle, integers only; the eight octant points are written even where they coincide.
    int dx = 0;
    int dy = static_cast<int>(whole_radius);
    // The sign of d tells whether the midpoint between the two candidate pixels lies inside the
    // circle (negative: keep dy) or not (step dy inwards). Radius 3 visits (0,3) with d -2, (1,3)
    // with d 1, and (2,2), where it stops.
    int d = 1 - dy;
    for (;;) {
        plot(cx + dx, cy + dy);
        plot(cx - dx, cy + dy);
        plot(cx + dx, cy - dy);
        plot(cx - dx, cy - dy);
        plot(cx + dy, cy + dx);
        plot(cx - dy, cy + dx);
        plot(cx + dy, cy - dx);
        plot(cx - dy, cy - dx);
        // Tested after plotting, so that a last point on the diagonal, such as (3,3) for radius 4,
        // is still drawn.
        if (dx >= dy) break;
        if (d < 0) {
            d += 2 * dx + 3;
        } else {
            d += 2 * (dx - dy) + 5;
            --dy;
        }
        ++dx;
    }
    system.machine.spend(Cost::pixel, written);
}

std::int16_t read_pixel(System& system, float x, float y, std::source_location where) {
    mark_screen_used(system);
    system.machine.spend(Cost::call);
    require_graphics(system, where);
    const int px = rounded(system, x, where);
    const int py = rounded(system, y, where);
    system.machine.spend(Cost::pixel_read);
    // -1 cannot be mistaken for a drawn colour, which is 0 to 15. The read has already been
    // charged, on the screen or off it.
    if (!on_screen(px, py)) return -1;
    return system.machine.display.pixels[py * screen_width + px];
}

}  // namespace karomix
