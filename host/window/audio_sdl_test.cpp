#include "host/window/audio_sdl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "context/system.h"
#include "devices/tones.h"

namespace karomix::host {
namespace {

// Each test picks SDL's audio driver; it is put back even when a test stops early.
class SdlAudioSinkWith : public ::testing::Test {
protected:
    static void use_driver(const char* name) { setenv("SDL_AUDIODRIVER", name, 1); }
    void TearDown() override { unsetenv("SDL_AUDIODRIVER"); }
};

TEST_F(SdlAudioSinkWith, FailsSoftlyWithoutADevice) {
    use_driver("no-such-driver");
    SdlAudioSink sink;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sink.open());
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(message.find("karomix: no sound"), 0u);
    EXPECT_EQ(message.find('\n'), message.size() - 1);
    auto sys = make_headless_system();
    play_tone(sys, 225, 1);
    sink.feed(sys->machine);
    EXPECT_FALSE(sink.is_open());
}

// Through ALSA to a device that is not there, as on a host without a sound
// card: ALSA's own lines stay off standard error, ours is the only one.
TEST_F(SdlAudioSinkWith, SaysInOneLineThatAlsaHasNoDevice) {
    use_driver("alsa");
    setenv("AUDIODEV", "karomix-no-such-device", 1);
    SdlAudioSink sink;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sink.open());
    const std::string message = testing::internal::GetCapturedStderr();
    unsetenv("AUDIODEV");
    EXPECT_EQ(message.find("karomix: no sound, running silently"), 0u) << message;
    EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
}

// The stream's buffer asked of a PulseAudio server: ours unless the
// player set one.
TEST_F(SdlAudioSinkWith, AsksAPulseAudioServerForItsBufferUnlessThePlayerDid) {
    use_driver("dummy");
    for (const char* preset : {static_cast<const char*>(nullptr), "25"}) {
        if (preset != nullptr) {
            setenv("PULSE_LATENCY_MSEC", preset, 1);
        } else {
            unsetenv("PULSE_LATENCY_MSEC");
        }
        SdlAudioSink sink;
        ASSERT_TRUE(sink.open());
        const char* asked = std::getenv("PULSE_LATENCY_MSEC");
        ASSERT_NE(asked, nullptr);
        EXPECT_STREQ(asked, preset != nullptr ? preset : SdlAudioSink::pulse_latency_milliseconds);
    }
    unsetenv("PULSE_LATENCY_MSEC");
}

TEST_F(SdlAudioSinkWith, FeedsTheDummyDevice) {
    use_driver("dummy");
    SdlAudioSink sink;
    ASSERT_TRUE(sink.open());
    auto sys = make_headless_system();
    sys->machine.on_sync = [&](machine::Machine& m) { sink.feed(m); };
    play_tone(sys, 225, 1);
    play_tone(sys, 255, 1);
    sys->machine.wait_until([&] { return !tones_active(sys); });
    EXPECT_TRUE(sink.is_open());
    sys->machine.on_sync = nullptr;
    sink.close();
    EXPECT_FALSE(sink.is_open());
}

// The machine may sleep far ahead until the device's clock comes: it is told
// once, when the device first plays.
TEST_F(SdlAudioSinkWith, SaysOnceWhenTheDevicesClockStarts) {
    use_driver("dummy");
    SdlAudioSink sink;
    std::mutex mutex;
    std::condition_variable told;
    int started = 0;
    sink.on_clock_started = [&] {
        std::lock_guard lock(mutex);
        ++started;
        told.notify_one();
    };
    ASSERT_TRUE(sink.open());
    auto sys = make_headless_system();
    sink.feed(sys->machine);
    {
        std::unique_lock lock(mutex);
        told.wait_for(lock, std::chrono::seconds(5), [&] { return started > 0; });
    }
    EXPECT_TRUE(sink.pace_anchor().has_value());
    sink.close();
    EXPECT_EQ(started, 1);
}

TEST_F(SdlAudioSinkWith, TrimsTheRenderedTimelineInALongSession) {
    use_driver("dummy");
    SdlAudioSink sink;
    ASSERT_TRUE(sink.open());
    auto sys = make_headless_system();
    sys->machine.on_sync = [&](machine::Machine& m) { sink.feed(m, SdlAudioSink::Timeline::trim); };
    for (int i = 0; i < 6000; ++i) play_tone(sys, static_cast<std::int16_t>(135 + 8 * (i % 16)), 0.1f);
    sys->machine.wait_until([&] { return !tones_active(sys); });
    EXPECT_LT(sys->machine.speaker.changes.size(), 4096u + 64u);
    sys->machine.on_sync = nullptr;
    sink.close();
}

}  // namespace
}  // namespace karomix::host
