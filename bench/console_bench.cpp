// Host time of the drawing and text operations that every frame of the game runs.
#include <benchmark/benchmark.h>

#include "console/screen.h"
#include "console/text_output.h"
#include "context/system.h"

namespace karomix {
namespace {

void BM_FrameDrawing(benchmark::State& state) {
    System sys;  // no deadline: a long run must not quit
    set_screen_mode(sys, Screen::graphics);
    for (auto _ : state) {
        draw_circle(sys, 300, 250, 1, 0);
        fill_box(sys, 190, 60, 210, 65, 0);
        draw_circle(sys, 302, 252, 1, 15);
        fill_box(sys, 193, 60, 213, 65, 13);
        draw_box(sys, 0, 50, 639, 451, 2);
        fill_box(sys, 310, 400, 330, 402, 0);
        fill_box(sys, 310, 400, 330, 402, 11);
        benchmark::DoNotOptimize(read_pixel(sys, 302, 252));
        move_text_cursor(sys, 3, 65);
        set_text_colour(sys, 4);
        print_text(sys, "Timer =");
        print_number(sys, 30.0f);
    }
}
BENCHMARK(BM_FrameDrawing);

void BM_RingOfGrowingCircles(benchmark::State& state) {
    System sys;  // no deadline: a long run must not quit
    set_screen_mode(sys, Screen::graphics);
    for (auto _ : state) {
        for (int radius = 1; radius <= 40; ++radius) draw_circle(sys, 320, 240, static_cast<float>(radius), 12);
    }
}
BENCHMARK(BM_RingOfGrowingCircles);

void BM_ScrollingLineEnd(benchmark::State& state) {
    System sys;  // no deadline: a long run must not quit
    set_screen_mode(sys, Screen::graphics);
    move_text_cursor(sys, 29, 1);
    for (auto _ : state) print_text(sys, "scroll", LineEnd::yes);
}
BENCHMARK(BM_ScrollingLineEnd);

}  // namespace
}  // namespace karomix
