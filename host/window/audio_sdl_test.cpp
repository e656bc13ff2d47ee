#include "host/window/audio_sdl.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

#include "context/system.h"
#include "devices/tones.h"

namespace karomix::host {
namespace {

// Each test picks SDL's audio driver; it is put back even when a test stops early.
class SdlAudioSinkWith : public ::testing::Test {
protected:
    // Call before `open`: SDL reads the variable when its audio subsystem starts.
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
    // The first newline is also the last character, so exactly one line was printed.
    EXPECT_EQ(message.find('\n'), message.size() - 1);
    auto sys = make_headless_system();
    play_tone(sys, 225, 1);
    // The failed `open` left no stream, so this must return without touching one.
    sink.feed(sys->machine);
    EXPECT_FALSE(sink.is_open());
}

// Through ALSA to a device that is not there, as on a host without a sound
// card: ALSA's own lines stay off standard error, ours is the only one.
TEST_F(SdlAudioSinkWith, SaysInOneLineThatAlsaHasNoDevice) {
    use_driver("alsa");
    // SDL takes AUDIODEV as the device's name when the caller names none, as `open_device` does.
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
            // `open` leaves its own value in the environment, even when it then fails, so one from
            // an earlier test could pass for a player's.
            unsetenv("PULSE_LATENCY_MSEC");
        }
        SdlAudioSink sink;
        ASSERT_TRUE(sink.open());
        const char* asked = std::getenv("PULSE_LATENCY_MSEC");
        ASSERT_NE(asked, nullptr);
        // Without a preset the expected value is worked out from the same environment, so the test
        // holds on hosts with and without PipeWire.
        EXPECT_STREQ(asked, preset != nullptr ? preset : SdlAudioSink::pulse_latency_for([](const char* name) -> const char* {
            return std::getenv(name);
        }));
    }
    unsetenv("PULSE_LATENCY_MSEC");
}

// pipewire-pulse is asked less than a PulseAudio server: it is told apart by
// a PipeWire server's socket where PipeWire's clients look for it.
TEST(PulseLatency, IsLessWhereAPipeWireServerListens) {
    // A writable array, since mkdtemp puts the folder's real name over the X's.
    char pattern[] = "/tmp/karomix-pipewire-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    // Binding alone creates the socket file, and that is enough: `pulse_latency_for` only looks at
    // the file's type and never connects.
    const auto listen_at = [](const std::string& path) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
        return fd;
    };
    const int pipewire = listen_at(folder + "/pipewire-0");
    const int other = listen_at(folder + "/other-1");
    std::ofstream(folder + "/plain-file") << "not a socket";
    struct Case {
        const char* pipewire_runtime_dir;
        const char* xdg_runtime_dir;
        const char* remote;
        const char* expected;
    };
    const std::string absent = folder + "/absent";
    const std::string other_path = folder + "/other-1";
    const char* pulse = SdlAudioSink::pulse_latency_milliseconds;
    const char* pipewire_pulse = SdlAudioSink::pipewire_pulse_latency_milliseconds;
    // PIPEWIRE_RUNTIME_DIR wins whenever it is not empty, so the fifth case does not fall back to
    // the good XDG folder. A relative remote is joined to the folder: "other-1" gives
    // folder/other-1, a socket, hence "10"; "plain-file" exists but is no socket, hence "15". An
    // absolute remote ignores the folder, as in the last case.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, pulse},
        {nullptr, folder.c_str(), nullptr, pipewire_pulse},
        {"", folder.c_str(), nullptr, pipewire_pulse},
        {folder.c_str(), absent.c_str(), nullptr, pipewire_pulse},
        {absent.c_str(), folder.c_str(), nullptr, pulse},
        {nullptr, absent.c_str(), nullptr, pulse},
        {nullptr, folder.c_str(), "other-1", pipewire_pulse},
        {nullptr, folder.c_str(), "pipewire-9", pulse},
        {nullptr, folder.c_str(), "plain-file", pulse},
        {nullptr, absent.c_str(), other_path.c_str(), pipewire_pulse},
    };
    // Static because the lambda must convert to a plain function pointer and so cannot capture the
    // case.
    static const Case* current = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pipewire_runtime_dir ? c.pipewire_runtime_dir : "-") + " " +
                     (c.xdg_runtime_dir ? c.xdg_runtime_dir : "-") + " " + (c.remote ? c.remote : "-"));
        current = &c;
        const char* chosen = SdlAudioSink::pulse_latency_for([](const char* name) -> const char* {
            const std::string_view asked = name;
            if (asked == "PIPEWIRE_RUNTIME_DIR") return current->pipewire_runtime_dir;
            if (asked == "XDG_RUNTIME_DIR") return current->xdg_runtime_dir;
            if (asked == "PIPEWIRE_REMOTE") return current->remote;
            return nullptr;
        });
        EXPECT_STREQ(chosen, c.expected);
    }
    close(pipewire);
    close(other);
    std::filesystem::remove_all(folder);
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
    // True even if the device was closed for silence, as `is_open` tells of the stream and not of
    // the device.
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
    // Set before `open`, since it runs on the device's thread; the mutex guards the count against
    // the waiting test.
    sink.on_clock_started = [&] {
        std::lock_guard lock(mutex);
        ++started;
        told.notify_one();
    };
    ASSERT_TRUE(sink.open());
    auto sys = make_headless_system();
    // One feed is enough: until it decides a timeline, each pull hands over silence and sets no
    // clock.
    sink.feed(sys->machine);
    {
        std::unique_lock lock(mutex);
        // Bounded, so that a clock that never starts fails the checks below instead of hanging the
        // test.
        told.wait_for(lock, std::chrono::seconds(5), [&] { return started > 0; });
    }
    // Asked before `close`, after which `pace_anchor` gives nothing.
    EXPECT_TRUE(sink.pace_anchor().has_value());
    sink.close();
    // Read without the lock, as closing the device has ended its callbacks.
    EXPECT_EQ(started, 1);
}

TEST_F(SdlAudioSinkWith, TrimsTheRenderedTimelineInALongSession) {
    use_driver("dummy");
    SdlAudioSink sink;
    ASSERT_TRUE(sink.open());
    auto sys = make_headless_system();
    sys->machine.on_sync = [&](machine::Machine& m) { sink.feed(m, SdlAudioSink::Timeline::trim); };
    // The argument runs from 135 to 255 in steps of 8 and then starts over: i = 15 gives 255, i =
    // 16 gives 135.
    for (int i = 0; i < 6000; ++i) play_tone(sys, static_cast<std::int16_t>(135 + 8 * (i % 16)), 0.1f);
    sys->machine.wait_until([&] { return !tones_active(sys); });
    // Trimming waits for 4096 forwarded changes and then erases them together, so up to 4095 may
    // remain; the other 64 leave room for changes not yet forwarded.
    EXPECT_LT(sys->machine.speaker.changes.size(), 4096u + 64u);
    sys->machine.on_sync = nullptr;
    sink.close();
}

}  // namespace
}  // namespace karomix::host
