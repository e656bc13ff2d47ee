#include "host/browser/audio_rate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace karomix::host {
namespace {

// A device that plays 256-sample chunks at its own clock, `drift` faster than
// the emulated clock the producer follows, fed a 4 ms block at jittered times.
struct QueueRun {
    double lowest = 1e9, highest = 0;
    int refills = 0, drops = 0;
    double mean = 0;
};

QueueRun simulate(double drift, double seconds) {
    RateControl control;
    Resampler resampler;
    std::mt19937 random(3);
    std::uniform_real_distribution<double> jitter(0.0, 0.003);
    const std::vector<std::int16_t> block(192, 1000);
    std::vector<std::int16_t> out;
    QueueRun run;
    double measured = 0;
    double queued = 0;
    double device_time = 0;            // of the next chunk pull
    const double chunk_seconds = 256.0 / audio_sample_rate / (1.0 + drift);
    for (double t = 0.004; t < seconds; t += 0.004) {
        const double fed_at = t + jitter(random);
        while (device_time < fed_at) {
            queued = std::max(0.0, queued - 256);
            device_time += chunk_seconds;
        }
        const RateDecision decision = control.update(static_cast<std::int64_t>(queued));
        if (t > 1.0) {
            run.refills += decision.silence > 0;
            run.drops += decision.clear;
            run.lowest = std::min(run.lowest, queued);
            run.highest = std::max(run.highest, queued);
            run.mean += queued;
            ++measured;
        }
        if (decision.clear) queued = 0;
        out.clear();
        resampler.process(block, decision.ratio, out);
        queued += static_cast<double>(decision.silence) + static_cast<double>(out.size());
    }
    run.mean /= measured;
    return run;
}

TEST(RateControl, KeepsTheQueueNearItsTargetForTenMinutesWithADriftingDevice) {
    for (double drift : {0.0, 0.002, -0.002, 0.004, -0.004}) {
        SCOPED_TRACE(drift);
        const QueueRun run = simulate(drift, 600);
        EXPECT_EQ(run.refills, 0);
        EXPECT_EQ(run.drops, 0);
        // The device takes 256 samples at a time, so the queue swings by about that much.
        const double target = RateControlSettings{}.target;
        EXPECT_GT(run.lowest, target - 320);
        EXPECT_LT(run.highest, target + 320);
        EXPECT_NEAR(run.mean, target, 10);
    }
}

TEST(RateControl, RefillsAfterAnUnderrunAndDropsPiledUpLatency) {
    RateControl control;
    const RateDecision empty = control.update(0);
    EXPECT_EQ(empty.silence, 576);
    EXPECT_FALSE(empty.clear);
    const RateDecision piled = control.update(48000);
    EXPECT_TRUE(piled.clear);
    EXPECT_EQ(piled.silence, 576);
    const RateDecision steady = control.update(576);
    EXPECT_EQ(steady.ratio, 1.0);
    EXPECT_EQ(steady.silence, 0);
}

TEST(Resampler, RatioOneDelaysByOneSampleAndSmallRatiosStretchExactly) {
    Resampler same;
    std::vector<std::int16_t> in(1000);
    for (std::size_t n = 0; n < in.size(); ++n) in[n] = static_cast<std::int16_t>(n);
    std::vector<std::int16_t> out;
    same.process(in, 1.0, out);
    ASSERT_EQ(out.size(), in.size());
    for (std::size_t n = 1; n < out.size(); ++n) EXPECT_EQ(out[n], in[n - 1]);

    Resampler stretch;
    std::vector<std::int16_t> sine(192);
    std::vector<std::int16_t> stretched;
    std::size_t fed = 0;
    for (int block = 0; block < 1000; ++block) {
        for (std::size_t n = 0; n < sine.size(); ++n, ++fed) {
            sine[n] = static_cast<std::int16_t>(10000 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(fed) / 48000));
        }
        stretch.process(sine, 1.005, stretched);
    }
    EXPECT_NEAR(static_cast<double>(stretched.size()), 1.005 * static_cast<double>(fed), 2.0);
    for (std::size_t n = 1; n < stretched.size(); ++n) ASSERT_LT(std::abs(stretched[n] - stretched[n - 1]), 600) << n;
}

}  // namespace
}  // namespace karomix::host
