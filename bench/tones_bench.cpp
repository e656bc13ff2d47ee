// Host cost of the tone generator's emulated time and of rendering its sound.
#include <benchmark/benchmark.h>

#include "context/system.h"
#include "devices/tones.h"
#include "host/media/audio_renderer.h"

namespace karomix {
namespace {

using machine::Counts;
using machine::timer_hz;

// The brick sweep, 16 tones of 0.1 tick, played over and over.
void play_sweeps_until(System& system, Counts end) {
    while (system.machine.now() < end) {
        for (int f = 135; f <= 255; f += 8) play_tone(system, static_cast<std::int16_t>(f), 0.1f);
    }
}

void BM_SweepLoopOneEmulatedSecond(benchmark::State& state) {
    auto sys = make_headless_system();
    for (auto _ : state) play_sweeps_until(sys, sys->machine.now() + timer_hz);
    state.SetLabel("per emulated second");
}
BENCHMARK(BM_SweepLoopOneEmulatedSecond)->Unit(benchmark::kMicrosecond);

void BM_IdleOneEmulatedSecond(benchmark::State& state) {
    auto sys = make_headless_system();
    for (auto _ : state) {
        const Counts end = sys->machine.now() + timer_hz;
        sys->machine.schedule(end, [](machine::Machine&) {});
        sys->machine.wait_until([&] { return sys->machine.now() >= end; });
    }
    state.SetLabel("per emulated second, no tone");
}
BENCHMARK(BM_IdleOneEmulatedSecond)->Unit(benchmark::kMicrosecond);

void BM_TimeBaseOneEmulatedSecond(benchmark::State& state) {
    auto sys = make_headless_system();
    for (auto _ : state) {
        play_tone(sys, 225, 18.2f);  // about a second of one tone: 583 periods
        sys->machine.wait_until([&] { return !tones_active(sys); });
    }
    state.SetLabel("per emulated second of one long tone");
}
BENCHMARK(BM_TimeBaseOneEmulatedSecond)->Unit(benchmark::kMicrosecond);

std::vector<machine::SpeakerChange> timeline_of(void (*calls)(System&), Counts* end) {
    auto sys = make_headless_system();
    calls(sys);
    sys->machine.wait_until([&] { return !tones_active(sys); });
    *end = sys->machine.now();
    return sys->machine.speaker.changes;
}

void render_benchmark(benchmark::State& state, void (*calls)(System&), const host::RenderOptions& options) {
    Counts end = 0;
    const auto changes = timeline_of(calls, &end);
    for (auto _ : state) benchmark::DoNotOptimize(host::render_timeline(changes, end, options));
    state.counters["sound_seconds"] = static_cast<double>(end) / timer_hz;
    state.SetLabel("divide by sound_seconds for the cost of a second");
}

void sweeps(System& system) { play_sweeps_until(system, 10 * timer_hz); }
void long_tone(System& system) { play_tone(system, 440, 182.0f); }
void inaudible(System& system) { play_tone(system, 0, 182.0f); }

void BM_RenderSweeps(benchmark::State& state) { render_benchmark(state, sweeps, {}); }
void BM_RenderSweepsSpeakerFilter(benchmark::State& state) { render_benchmark(state, sweeps, {50, true}); }
void BM_RenderLongTone(benchmark::State& state) { render_benchmark(state, long_tone, {}); }
void BM_RenderFrequencyZero(benchmark::State& state) { render_benchmark(state, inaudible, {}); }
BENCHMARK(BM_RenderSweeps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderSweepsSpeakerFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderLongTone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderFrequencyZero)->Unit(benchmark::kMillisecond);

// A beep every two seconds, a minute long: mostly silence, which is written
// in bulk once the high-pass has settled.
void BM_RenderMostlySilence(benchmark::State& state) {
    std::vector<machine::SpeakerChange> changes;
    for (Counts t = 0; t < 60 * timer_hz; t += 2 * timer_hz) {
        changes.push_back({t, true, 1331});
        changes.push_back({t + timer_hz / 4, false, 1331});
    }
    const Counts end = 60 * timer_hz;
    std::int64_t in_bulk = 0, samples = 0;
    for (auto _ : state) {
        host::AudioRenderer renderer;
        std::vector<std::int16_t> out;
        renderer.finish(changes, end, out);
        benchmark::DoNotOptimize(out.data());
        in_bulk = renderer.samples_in_bulk();
        samples = renderer.samples_emitted();
    }
    state.counters["sound_seconds"] = 60;
    state.counters["bulk_fraction"] = static_cast<double>(in_bulk) / static_cast<double>(samples);
}
BENCHMARK(BM_RenderMostlySilence)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace karomix
