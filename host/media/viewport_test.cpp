#include "host/media/viewport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace karomix::host {
namespace {

struct RectCase {
    int width, height;
    Scaling scaling;
    Rect expected;
};

TEST(PictureRect, KeepsFourToThreeCentredInTheWindow) {
    const RectCase cases[] = {
        {1280, 960, Scaling::sharp, {0, 0, 1280, 960}},
        {1400, 1000, Scaling::sharp, {33, 0, 1333, 1000}},      // fills the height
        {1400, 1000, Scaling::integer, {60, 20, 1280, 960}},    // the largest whole multiple, black all round
        {1400, 1000, Scaling::nearest, {33, 0, 1333, 1000}},
        {1000, 960, Scaling::sharp, {0, 105, 1000, 750}},       // narrow: fill the width
        {1000, 960, Scaling::integer, {180, 240, 640, 480}},
        {1920, 1080, Scaling::sharp, {240, 0, 1440, 1080}},     // full screen: bars left and right
        {1920, 1080, Scaling::integer, {320, 60, 1280, 960}},
        {640, 800, Scaling::sharp, {0, 160, 640, 480}},         // tall window: bars above and below
        {600, 400, Scaling::integer, {33, 0, 533, 400}},        // not even 1x fits: fill as sharp does
        {0, 480, Scaling::sharp, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " scaling " << static_cast<int>(c.scaling));
        EXPECT_EQ(picture_rect(c.width, c.height, c.scaling), c.expected);
    }
}

struct PointCase {
    int x, y;
    ScreenPixel expected;
};

TEST(ScreenPixelAt, MapsWindowPointsToThePixelUnderThem) {
    const Rect picture = picture_rect(1920, 1080, Scaling::sharp);  // 1440 x 1080 at x 240: 2.25 window pixels a pixel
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
    const Rect picture = picture_rect(1280, 960, Scaling::sharp);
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

TEST(MinimumWindow, IsOneTimesThePictureOrTheDesktopWhenSmaller) {
    EXPECT_EQ(minimum_window(1920, 1080), (Rect{0, 0, 640, 480}));
    EXPECT_EQ(minimum_window(800, 450), (Rect{0, 0, 640, 450}));
    EXPECT_EQ(minimum_window(0, 0), (Rect{0, 0, 640, 480}));
}

// The width each source pixel takes in the target, in 256ths of a target pixel.
std::vector<int> widths(const std::vector<AxisTap>& taps, int source) {
    std::vector<int> width(static_cast<std::size_t>(source));
    for (const AxisTap& tap : taps) {
        width[static_cast<std::size_t>(tap.first)] += tap_one - tap.weight;
        if (tap.weight > 0) width[static_cast<std::size_t>(tap.first) + 1] += tap.weight;
    }
    return width;
}

TEST(AxisTaps, SharpGivesEveryPixelTheSameWidthAtAnySize) {
    struct Case {
        int source, target;
    };
    const Case cases[] = {{640, 1440}, {480, 1080}, {400, 1080}, {640, 1333}, {400, 480}, {640, 1280}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << " -> " << c.target);
        const auto taps = axis_taps(c.source, c.target, Scaling::sharp);
        ASSERT_EQ(taps.size(), static_cast<std::size_t>(c.target));
        const double exact = 256.0 * c.target / c.source;
        for (int width : widths(taps, c.source)) EXPECT_NEAR(width, exact, 2.0);
        // A target pixel mixes at most two neighbours, and most show one pixel alone.
        int pure = 0;
        for (const AxisTap& tap : taps) pure += tap.weight == 0;
        EXPECT_GE(pure, c.target - c.source);
    }
}

TEST(AxisTaps, NearestAndIntegerTakeThePixelUnderTheCentre) {
    const auto doubled = axis_taps(640, 1280, Scaling::integer);
    for (int o = 0; o < 1280; ++o) EXPECT_EQ(doubled[static_cast<std::size_t>(o)], (AxisTap{o / 2, 0}));
    // 2.25 target pixels a pixel: nearest gives uneven columns of 2 and 3.
    const auto stretched = axis_taps(640, 1440, Scaling::nearest);
    const auto width = widths(stretched, 640);
    EXPECT_EQ(*std::min_element(width.begin(), width.end()), 2 * tap_one);
    EXPECT_EQ(*std::max_element(width.begin(), width.end()), 3 * tap_one);
    EXPECT_EQ(stretched.back(), (AxisTap{639, 0}));
}

}  // namespace
}  // namespace karomix::host
