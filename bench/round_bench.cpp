// One whole round of the frame loop, headless, against the floor of writing
// the same number of pixels with a plain memory fill.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "console/screen.h"
#include "context/system.h"
#include "devices/numeric.h"
#include "devices/tones.h"
#include "game/game_state.h"
#include "game/play.h"
#include "machine/machine.h"

namespace karomix {
namespace {

constexpr int frames_per_round = 7201;

// The playfield of a first round, without the header texts.
void prepare(System& sys, GameState& state, bool sound) {
    set_screen_mode(sys, Screen::graphics);
    allocate_tone_queue(sys);
    draw_box(sys, 0, 50, 639, 451, 2);
    for (float x = 1; x <= 636; x = x + 4) fill_box(sys, x, 450, x + 3, 450 - next_random(sys) * 30, 1);
    for (int i = 0; i < 5; ++i) {
        const float bx = next_random(sys) * 630, by = next_random(sys) * 130 + 60;
        fill_box(sys, bx, by, bx + 20, by + 5, 14);
    }
    state = GameState{};
    state.ball_x = 300;
    state.ball_y = 55;
    state.ball_dx = 2;
    state.ball_dy = 2;
    state.bumper_x = 11;
    state.bumper_y = 60;
    state.bumper_dx = 3;
    state.tone_ticks = sound ? 1.0f : 0.0f;
    state.effect_ticks = sound ? 0.1f : 0.0f;
    machine::Machine& m = sys.machine;
    // The mouse sweeps across the field, a step every 20 ms of emulated time.
    for (int i = 0; i < 120 * 50; ++i) {
        const int x = 320 + static_cast<int>(300 * std::sin(i * 0.02));
        m.schedule(i * (machine::timer_hz / 50), [x](machine::Machine& mm) { machine::mouse_host_move(mm, x, 380); });
    }
}

std::int64_t pixels_written(const machine::Machine& m) {
    return m.charged(machine::Cost::pixel) + m.charged(machine::Cost::glyph) * 128;
}

void run_round(benchmark::State& bench, bool sound) {
    double pixels = 0, emulated = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        auto sys = make_headless_system();
        GameState state;
        prepare(sys, state, sound);
        const auto pixels_before = pixels_written(sys->machine);
        const auto start = sys->machine.now();
        bench.ResumeTiming();
        run_frame_loop(sys, state);
        bench.PauseTiming();
        pixels = static_cast<double>(pixels_written(sys->machine) - pixels_before) / frames_per_round;
        emulated = static_cast<double>(sys->machine.now() - start) / machine::timer_hz;
        bench.ResumeTiming();
    }
    bench.counters["pixels_per_frame"] = pixels;
    bench.counters["emulated_s_per_round"] = emulated;
    bench.counters["frames"] = benchmark::Counter(frames_per_round, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_WholeRoundSoundOn(benchmark::State& bench) { run_round(bench, true); }
void BM_WholeRoundSoundOff(benchmark::State& bench) { run_round(bench, false); }
BENCHMARK(BM_WholeRoundSoundOn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeRoundSoundOff)->Unit(benchmark::kMillisecond);

// The floor: the same number of pixels per frame, for a whole round, written
// with memset into a screen-sized buffer.
void BM_PixelFloor(benchmark::State& bench) {
    const auto pixels_per_frame = static_cast<std::size_t>(bench.range(0));
    std::vector<std::uint8_t> screen(640 * 480);
    for (auto _ : bench) {
        for (int frame = 0; frame < frames_per_round; ++frame) {
            std::memset(screen.data() + (frame % 64) * 640, frame & 15, pixels_per_frame);
            benchmark::ClobberMemory();
        }
    }
    bench.counters["frames"] = benchmark::Counter(frames_per_round, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PixelFloor)->Arg(3920)->Unit(benchmark::kMillisecond);

// A second floor: the same shapes an ordinary frame writes (frame outline,
// ball, bumper and paddle erased and drawn, 11 text cells), as bare stores with
// no operation around them.
void BM_ShapeFloor(benchmark::State& bench) {
    std::vector<std::uint8_t> screen(640 * 480);
    auto row = [&](int y, int x1, int x2, std::uint8_t c) { std::memset(&screen[y * 640 + x1], c, x2 - x1 + 1); };
    for (auto _ : bench) {
        for (int frame = 0; frame < frames_per_round; ++frame) {
            const int bx = 20 + frame % 600, px = 20 + (frame * 7) % 600;
            for (int c : {0, 15}) {
                screen[299 * 640 + bx] = screen[301 * 640 + bx] = c;
                screen[300 * 640 + bx - 1] = screen[300 * 640 + bx + 1] = c;
            }
            for (int c : {0, 13}) {
                for (int y = 60; y <= 65; ++y) row(y, bx - 10, bx + 10, c);
            }
            row(50, 0, 639, 2);
            row(451, 0, 639, 2);
            for (int y = 50; y <= 451; ++y) screen[y * 640] = screen[y * 640 + 639] = 2;
            for (int c : {0, 11}) {
                for (int y = 380; y <= 382; ++y) row(y, px - 10, px + 10, c);
            }
            for (int cell = 0; cell < 11; ++cell) {
                for (int y = 32; y < 48; ++y) {
                    const std::uint64_t bits = 0x0404040404040404u * (frame + y);
                    std::memcpy(&screen[y * 640 + 512 + cell * 8], &bits, 8);
                }
            }
            benchmark::ClobberMemory();
        }
    }
    bench.counters["frames"] = benchmark::Counter(frames_per_round, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ShapeFloor)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace karomix
