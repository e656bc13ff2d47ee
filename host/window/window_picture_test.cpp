#include "host/window/window_picture.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/media/capture.h"
#include "machine/display.h"

namespace karomix::host {
namespace {

// The screen's pixels row `y`, all of colour `colour`.
void paint_row(machine::Display& display, int y, std::uint8_t colour) {
    for (int x = 0; x < machine::screen_width; ++x) {
        display.pixels[static_cast<std::size_t>(y * machine::screen_width + x)] = colour;
    }
    display.changed_pixel_rows.mark(y);
}

ColourPicture rendered(const machine::Display& display) {
    auto shown = std::make_unique<machine::ShownScreen>();
    machine::copy_shown_screen(display, *shown);
    ColourPicture picture;
    render_picture(*shown, picture);
    return picture;
}

// Frames of play change a few rows far apart; several may be handed over
// before the window's thread looks. Without a window, `update` alone keeps
// the picture: it must end as the last screen's, row for row.
TEST(WindowPicture, RowsChangedApartAndInSeveralFramesAllReachThePicture) {
    auto display = std::make_unique<machine::Display>();
    display->mode = machine::VideoMode::graphics_640x480;
    for (int y = 0; y < machine::screen_height; ++y) paint_row(*display, y, static_cast<std::uint8_t>(y % 16));
    WindowPicture picture(Scaling::sharp);
    ASSERT_TRUE(picture.hand_over(*display));
    picture.update(0);
    EXPECT_EQ(picture.picture().colours, rendered(*display).colours);

    EXPECT_FALSE(picture.hand_over(*display));  // nothing changed
    paint_row(*display, 7, 7);
    EXPECT_FALSE(picture.hand_over(*display));  // written again as it was
    paint_row(*display, 0, 15);
    paint_row(*display, 350, 11);
    ASSERT_TRUE(picture.hand_over(*display));
    paint_row(*display, 479, 12);
    paint_row(*display, 200, 9);
    paint_row(*display, 350, 3);  // changed again before the window looked
    ASSERT_TRUE(picture.hand_over(*display));
    picture.update(0);
    EXPECT_EQ(picture.picture().colours, rendered(*display).colours);

    paint_row(*display, 100, 1);
    ASSERT_TRUE(picture.hand_over(*display));
    picture.update(0);
    EXPECT_EQ(picture.picture().colours, rendered(*display).colours);
    EXPECT_EQ(picture.frames_handed_over(), 4);
}

}  // namespace
}  // namespace karomix::host
