// The formatter runs every frame for the timer and on every score change, so
// it must be cheap and must not allocate.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "console/numbers.h"

namespace {

std::atomic<long long> allocations{0};

}  // namespace

// Counts every allocation of the whole bench executable (the array forms call
// these); the formatter benchmarks read the count around their loop. GCC takes
// the free inside a replaced delete for a mismatch with new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

template <typename Values>
void run_formatter(benchmark::State& state, const Values& values) {
    const long long before = allocations.load(std::memory_order_relaxed);
    std::size_t i = 0;
    for (auto _ : state) {
        karomix::Text text = karomix::format_number(values[i]);
        benchmark::DoNotOptimize(text);
        i = (i + 1) % std::size(values);
    }
    const long long counted = allocations.load(std::memory_order_relaxed) - before;
    state.SetItemsProcessed(state.iterations());
    state.counters["allocs_per_call"] =
        benchmark::Counter(static_cast<double>(counted), benchmark::Counter::kAvgIterations);
}

void BM_FormatTimer(benchmark::State& state) {
    float timer[61];
    for (int t = 0; t <= 60; ++t) timer[t] = static_cast<float>(t);
    run_formatter(state, timer);
}
BENCHMARK(BM_FormatTimer);

void BM_FormatScore(benchmark::State& state) {
    const float score[] = {0.0f, 50.0f, 1240.0f, 3175.0f, 12050.0f, 987654.0f};
    run_formatter(state, score);
}
BENCHMARK(BM_FormatScore);

void BM_FormatNegativeScore(benchmark::State& state) {
    const float score[] = {-10.0f, -100.0f, -1250.0f, -35.0f};
    run_formatter(state, score);
}
BENCHMARK(BM_FormatNegativeScore);

void BM_FormatLevel(benchmark::State& state) {
    float level[12];
    for (int l = 0; l < 12; ++l) level[l] = static_cast<float>(l + 1);
    run_formatter(state, level);
}
BENCHMARK(BM_FormatLevel);

void BM_FormatGravity(benchmark::State& state) {
    float gravity[11];
    for (int l = 1; l <= 11; ++l) {
        const float g = static_cast<float>(l) * 0.00005f;
        gravity[l - 1] = g > 0.0005f ? 0.0005f : g;
    }
    run_formatter(state, gravity);
}
BENCHMARK(BM_FormatGravity);

void BM_FormatLargeScore(benchmark::State& state) {
    const float score[] = {12345678.0f, 10000000.0f, -16777215.0f};
    run_formatter(state, score);
}
BENCHMARK(BM_FormatLargeScore);

// A control for the counter: a double's form longer than the small-string
// buffer allocates once per call.
void BM_FormatLongDouble(benchmark::State& state) {
    const double values[] = {1.0 / 3.0, -2.0 / 3.0};
    run_formatter(state, values);
}
BENCHMARK(BM_FormatLongDouble);

}  // namespace
