#include "host/viewport.h"

#include <gtest/gtest.h>

namespace karomix::host {
namespace {

struct RectCase {
    int width, height, scale;
    Rect expected;
};

TEST(PictureRect, KeepsFourToThreeCentredInTheWindow) {
    const RectCase cases[] = {
        {1280, 960, 2, {0, 0, 1280, 960}},
        {1400, 1000, 2, {60, 20, 1280, 960}},   // the whole scale fits: bars all round
        {1000, 960, 2, {0, 105, 1000, 750}},    // too narrow for scale 2: fill the width
        {1920, 1080, 0, {240, 0, 1440, 1080}},  // full screen: bars left and right
        {640, 800, 0, {0, 160, 640, 480}},      // tall window: bars above and below
        {0, 480, 1, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " scale " << c.scale);
        EXPECT_EQ(picture_rect(c.width, c.height, c.scale), c.expected);
    }
}

struct PointCase {
    int x, y;
    ScreenPixel expected;
};

TEST(ScreenPixelAt, MapsWindowPointsToThePixelUnderThem) {
    const Rect picture = picture_rect(1920, 1080, 0);  // 1440 x 1080 at x 240: 2.25 window pixels a pixel
    const PointCase cases[] = {
        {240, 0, {0, 0}},
        {242, 2, {0, 0}},
        {243, 3, {1, 1}},
        {240 + 720, 540, {320, 240}},
        {240 + 1439, 1079, {639, 479}},
        {100, 500, {0, 222}},      // on the left bar
        {1900, -10, {639, 0}},     // right bar, above the window
        {5000, 5000, {639, 479}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(screen_pixel_at(c.x, c.y, picture, 640, 480), c.expected);
    }
}

TEST(ScreenPixelAt, TextScreenIsStretchedOverTheSamePicture) {
    const Rect picture = picture_rect(1280, 960, 2);
    EXPECT_EQ(screen_pixel_at(1279, 959, picture, 640, 400), (ScreenPixel{639, 399}));
    EXPECT_EQ(screen_pixel_at(640, 480, picture, 640, 400), (ScreenPixel{320, 200}));
    EXPECT_EQ(screen_pixel_at(0, 12, picture, 640, 400), (ScreenPixel{0, 5}));
}

TEST(FittingScale, ShrinksTheWindowToTheDesktop) {
    EXPECT_EQ(fitting_scale(2, 1920, 1080), 2);
    EXPECT_EQ(fitting_scale(2, 1280, 900), 1);
    EXPECT_EQ(fitting_scale(4, 3840, 2160), 4);
    EXPECT_EQ(fitting_scale(3, 800, 600), 1);
    EXPECT_EQ(fitting_scale(2, 320, 200), 1);
}

}  // namespace
}  // namespace karomix::host
