// What the window spends on a frame: turning the screen into window pixels,
// all of it (a new mode, a resize) or only the bands a frame of play changed,
// at scale 2 and full screen, for each scaling.
#include <benchmark/benchmark.h>

#include <random>

#include "host/media/capture.h"
#include "host/window/picture_scaler.h"

namespace {

using namespace karomix;
using host::Scaling;

struct Size {
    int width, height;
};
constexpr Size sizes[] = {{1280, 960}, {1920, 1080}};

host::ColourPicture busy_picture() {
    host::ColourPicture picture;
    picture.colours.resize(640 * 480);
    std::mt19937 random(1);
    for (auto& colour : picture.colours) colour = static_cast<std::uint8_t>(random() % 16);
    return picture;
}

host::PixelPalette palette() {
    host::PixelPalette pixels{};
    const auto rgb = host::palette_rgb();
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xFF000000u | rgb[i];
    return pixels;
}

void BM_DrawWholeWindow(benchmark::State& state) {
    const Size size = sizes[state.range(0)];
    const auto scaling = static_cast<Scaling>(state.range(1));
    const host::ColourPicture picture = busy_picture();
    std::vector<std::uint32_t> window(static_cast<std::size_t>(size.width * size.height));
    host::PictureScaler scaler;
    scaler.configure(640, 480, host::picture_rect(size.width, size.height, scaling), scaling);
    const host::PixelPalette colours = palette();
    for (auto _ : state) {
        scaler.draw(picture, colours, {0, 480, 0, 640}, window.data(), size.width);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrawWholeWindow)->ArgsProduct({{0, 1}, {0, 1, 2}})->ArgNames({"size", "scaling"});

// A frame of play: the ball and the bumper move, the paddle follows the mouse.
void BM_DrawAFrameOfPlay(benchmark::State& state) {
    const Size size = sizes[state.range(0)];
    const auto scaling = static_cast<Scaling>(state.range(1));
    host::ColourPicture before = busy_picture();
    host::ColourPicture after = before;
    const auto box = [&](int x0, int y0, int x1, int y1, std::uint8_t colour) {
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) after.colours[static_cast<std::size_t>(y * 640 + x)] = colour;
        }
    };
    box(299, 199, 301, 201, 0);
    box(302, 202, 304, 204, 15);
    box(100, 60, 120, 65, 0);
    box(103, 60, 123, 65, 13);
    box(200, 350, 220, 352, 0);
    box(204, 351, 224, 353, 11);
    std::vector<std::uint32_t> window(static_cast<std::size_t>(size.width * size.height));
    host::PictureScaler scaler;
    scaler.configure(640, 480, host::picture_rect(size.width, size.height, scaling), scaling);
    const host::PixelPalette colours = palette();
    for (auto _ : state) {
        for (const host::ChangedBand& band : host::changed_bands(before, after)) {
            scaler.draw(after, colours, band, window.data(), size.width);
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrawAFrameOfPlay)->ArgsProduct({{0, 1}, {0, 1, 2}})->ArgNames({"size", "scaling"});

}  // namespace
