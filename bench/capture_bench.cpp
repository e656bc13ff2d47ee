// Reading the text grid back from a full screen: every shot of a headless run does it.
#include <benchmark/benchmark.h>

#include "host/capture.h"
#include "machine/display.h"

namespace {

using namespace karomix;

void BM_TextGridOfAFullGraphicsScreen(benchmark::State& state) {
    machine::Display display;
    display.mode = machine::VideoMode::graphics_640x480;
    for (int row = 0; row < machine::text_rows_graphics_mode; ++row) {
        for (int column = 0; column < machine::text_columns; ++column) {
            machine::draw_glyph(display, row, column, static_cast<std::uint8_t>(33 + (row * 80 + column) % 94),
                                static_cast<std::uint8_t>(1 + column % 15));
        }
    }
    machine::ShownScreen screen;
    machine::copy_shown_screen(display, screen);
    for (auto _ : state) benchmark::DoNotOptimize(host::read_text_grid(screen));
}
BENCHMARK(BM_TextGridOfAFullGraphicsScreen);

void BM_RenderTextScreen(benchmark::State& state) {
    machine::ShownScreen screen;
    for (std::size_t i = 0; i < screen.cells.size(); ++i) {
        screen.cells[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 7)};
    }
    host::ColourPicture picture;
    for (auto _ : state) {
        host::render_picture(screen, picture, host::TextCursor::shown);
        benchmark::DoNotOptimize(picture.colours.data());
    }
}
BENCHMARK(BM_RenderTextScreen);

}  // namespace
