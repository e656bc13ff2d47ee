/*
 * Checks the change finder and the scaler on random pictures with a fixed seed. The central test
 * draws an old picture in full, updates only the changed bands and expects the same window, pixel
 * for pixel, as a full drawing of the new picture. The others compare bands with a hand-made list
 * and look at single pixels of the sharp scaling.
 */
#include "host/window/picture_scaler.h"

#include <gtest/gtest.h>

#include <random>

namespace karomix::host {
namespace {

// Colour n as a pixel whose four channels differ, so that a mix shows in each.
constexpr PixelPalette test_palette() {
    PixelPalette palette{};
    // Colour 1 becomes 0x100FEF07. Each value stays within 8 bits up to colour 15, and one channel
    // falls while the others rise, so swapped or leaking channels would show.
    for (std::uint32_t i = 0; i < 16; ++i) palette[i] = (i * 16) << 24 | (i * 15) << 16 | (255 - i * 16) << 8 | i * 7;
    return palette;
}
constexpr PixelPalette palette = test_palette();

// The width is the one ColourPicture starts with; the tests below index its rows with a stride of
// 640. The same seed gives the same picture each time.
ColourPicture picture_of(int height, std::uint32_t seed) {
    ColourPicture picture;
    picture.height = height;
    picture.colours.resize(static_cast<std::size_t>(picture.width * height));
    std::mt19937 random(seed);
    for (auto& colour : picture.colours) colour = static_cast<std::uint8_t>(random() % 16);
    return picture;
}

struct Canvas {
    int width, height;
    std::vector<std::uint32_t> pixels;
    // The fill value marks pixels that nothing has drawn, which lets a test see that the bars were
    // left alone.
    Canvas(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w * h), 0xDEADBEEF) {}
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

Canvas drawn_whole(const ColourPicture& picture, int width, int height, Scaling scaling) {
    Canvas canvas(width, height);
    PictureScaler scaler;
    scaler.configure(picture.width, picture.height, picture_rect(width, height, scaling), scaling);
    scaler.draw(picture, palette, {0, picture.height, 0, picture.width}, canvas.pixels.data(), width);
    return canvas;
}

TEST(ChangedBands, GroupAdjacentChangedRowsWithTheirColumns) {
    ColourPicture before = picture_of(480, 1);
    ColourPicture after = before;
    // Flipping the lowest bit is sure to change a colour and keeps it within 0 to 15.
    auto set = [&](int x, int y) { after.colours[static_cast<std::size_t>(y * 640 + x)] ^= 1; };
    set(10, 5);
    set(300, 6);
    set(200, 7);
    set(639, 100);
    set(0, 479);
    // Rows 5 to 7 touch and join: their columns 10, 300 and 200 span [10, 301). Rows 100 and 479
    // stand alone, and their changes in the last and first column check the row's ends.
    const std::vector<ChangedBand> expected = {{5, 8, 10, 301}, {100, 101, 639, 640}, {479, 480, 0, 1}};
    EXPECT_EQ(changed_bands(before, after), expected);
    EXPECT_TRUE(changed_bands(after, after).empty());
}

TEST(PictureScaler, DrawingTheChangedBandsGivesTheSameWindowAsDrawingItAll) {
    struct Case {
        int width, height, picture_height;
        Scaling scaling;
    };
    // Between them the cases cover an exact doubling (1280x960), a factor of 2.25 (1920x1080 with
    // 480 rows), a picture of 400 rows, and a window barely larger than the picture.
    const Case cases[] = {
        {1280, 960, 480, Scaling::sharp},   {1920, 1080, 480, Scaling::sharp}, {1920, 1080, 400, Scaling::sharp},
        {1920, 1080, 480, Scaling::nearest}, {1920, 1080, 480, Scaling::integer}, {700, 500, 480, Scaling::sharp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " of " << c.picture_height << " rows, scaling "
                                        << static_cast<int>(c.scaling));
        const ColourPicture before = picture_of(c.picture_height, 2);
        ColourPicture after = before;
        // A ball, a paddle and a score: small changes far apart, one at an edge.
        for (int y = 200; y < 203; ++y) for (int x = 300; x < 303; ++x) after.colours[y * 640 + x] = 15;
        for (int y = 350; y < 353; ++y) for (int x = 0; x < 21; ++x) after.colours[y * 640 + x] = 11;
        for (int x = 600; x < 640; ++x) after.colours[(c.picture_height - 1) * 640 + x] = 4;

        // Starts from the old picture drawn in full, so a pixel that the bands fail to cover keeps
        // its old colour and shows up in the final comparison.
        Canvas updated = drawn_whole(before, c.width, c.height, c.scaling);
        PictureScaler scaler;
        scaler.configure(640, c.picture_height, picture_rect(c.width, c.height, c.scaling), c.scaling);
        for (const ChangedBand& band : changed_bands(before, after)) {
            const Rect area = scaler.draw(after, palette, band, updated.pixels.data(), c.width);
            EXPECT_GT(area.width, 0);
            // Guards against a scaler that passes by redrawing everything: for 1280x960 each band
            // may cover fewer than 61440 pixels.
            EXPECT_LT(area.width * area.height, c.width * c.height / 20);  // only a little is drawn
        }
        const Canvas whole = drawn_whole(after, c.width, c.height, c.scaling);
        EXPECT_EQ(updated.pixels, whole.pixels);
    }
}

TEST(PictureScaler, SharpShowsWholePixelsPureAndMixesOnlyAtTheirEdges) {
    ColourPicture picture = picture_of(480, 3);
    const Canvas canvas = drawn_whole(picture, 1920, 1080, Scaling::sharp);  // 2.25 window pixels a pixel
    const auto colour = [&](int x, int y) { return palette[picture.colours[static_cast<std::size_t>(y * 640 + x)]]; };
    // Window pixel 240 + 9k starts screen pixel 4k exactly; the next one lies inside it.
    for (int k = 0; k < 160; k += 7) {
        // Rows go in steps of 4 because 4 picture rows fill exactly 9 window rows: row 4 starts at
        // window row 9, and the test looks at row 10, inside it.
        for (int y = 0; y < 480; y += 4) {
            EXPECT_EQ(canvas.at(240 + 9 * k + 1, y * 9 / 4 + 1), colour(4 * k, y));
        }
    }
    // The bars stay untouched by the picture.
    EXPECT_EQ(canvas.at(239, 500), 0xDEADBEEFu);
    // The picture is 640 * 2.25 = 1440 pixels wide and fills columns 240 to 1679, so this is the
    // first column of the right bar.
    EXPECT_EQ(canvas.at(1680, 500), 0xDEADBEEFu);
    // A mixed pixel lies between its two neighbours, channel by channel.
    const std::uint32_t left = colour(0, 0), right = colour(1, 0), mixed = canvas.at(240 + 2, 0);
    // The first picture pixel ends 2.25 window pixels in, so window pixel 242 holds parts of two
    // colours. The channels are compared one at a time, as comparing whole pixels would mostly
    // test the top one.
    for (int shift = 0; shift < 32; shift += 8) {
        const auto channel = [shift](std::uint32_t p) { return (p >> shift) & 0xFF; };
        EXPECT_GE(channel(mixed), std::min(channel(left), channel(right)));
        EXPECT_LE(channel(mixed), std::max(channel(left), channel(right)));
    }
}

}  // namespace
}  // namespace karomix::host
