/*
 * Runs the hotkey actions on a real machine object and judges them by the files and the standard
 * error lines they leave. Each test gets a fresh temporary folder from the fixture, which also
 * lists the files by extension. The sound test steers emulated time itself and calls the sync by
 * hand, then reads the WAV bytes back. The screenshot tests look at file names and paths, not at
 * the picture.
 */
#include "host/window/hotkey_actions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace karomix::host {
namespace {

using machine::Counts;
using machine::timer_hz;

// The folder name holds the process id and the test's name, so tests running side by side do not
// share files. SetUp also clears what an earlier run may have left under that name.
class HotkeyFolder : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("karomix_hotkeys_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // The extension includes its dot, as path::extension() returns it. The order of the result is
    // unspecified, because directory iteration has none.
    std::vector<std::filesystem::path> files_ending(const std::string& extension) const {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            if (entry.path().extension() == extension) found.push_back(entry.path());
        }
        return found;
    }

    std::filesystem::path folder_;
};

// The scheduled event does nothing: it only puts an event at the wanted time, and the wait ends
// once now() has reached it.
void run_to(machine::Machine& machine, Counts at) {
    machine.schedule(at, [](machine::Machine&) {});
    machine.wait_until([&] { return machine.now() >= at; });
}

TEST_F(HotkeyFolder, TheSoundRecordingHearsATonePlayingWhenItStartsAndEndsWhereStopped) {
    machine::Machine machine;
    HotkeyActions actions(folder_.string(), {});
    machine::speaker_update(machine.speaker, 0, true, 1193);  // 1 kHz from the start
    run_to(machine, timer_hz);
    // With the list empty, the change that switched the tone on is gone, so the recording can know
    // of the tone only from the speaker's state at its start.
    machine.speaker.changes.clear();  // as the window drops what it has played
    actions.run(machine, Hotkey::sound_recording);
    EXPECT_TRUE(actions.sound_recording());
    // Recording starts at 1 s; these syncs fall at 1.25 s and 1.5 s. The tone is then switched off
    // and the recording stopped at 2 s, which puts the silence in its second half.
    for (const Counts at : {timer_hz * 5 / 4, timer_hz * 3 / 2}) {
        run_to(machine, at);
        actions.after_sync(machine);
    }
    machine::speaker_update(machine.speaker, machine.now(), false, 1193);
    run_to(machine, 2 * timer_hz);
    actions.after_sync(machine);
    actions.run(machine, Hotkey::sound_recording);
    EXPECT_FALSE(actions.sound_recording());

    const auto wavs = files_ending(".wav");
    ASSERT_EQ(wavs.size(), 1u);
    std::ifstream in(wavs[0], std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string wav = bytes.str();
    ASSERT_GT(wav.size(), 44u);
    // The test counts on a 44-byte header followed by 16-bit samples of one channel, so a second
    // of sound is audio_sample_rate times two bytes.
    const std::size_t samples = (wav.size() - 44) / 2;
    EXPECT_EQ(samples, static_cast<std::size_t>(audio_sample_rate));  // one second, start to stop
    const auto level = [&](std::size_t from, std::size_t to) {
        int peak = 0;
        for (std::size_t i = from; i < to; ++i) {
            // The low byte comes first: bytes 0x18 0xFC give 0xFC18, which is -1000 as a signed
            // sample. Going through unsigned char keeps a low byte of 0x80 or more from spreading
            // its sign over the high one.
            const auto sample = static_cast<std::int16_t>(static_cast<unsigned char>(wav[44 + 2 * i]) |
                                                          static_cast<unsigned char>(wav[45 + 2 * i]) << 8);
            peak = std::max(peak, std::abs(int{sample}));
        }
        return peak;
    };
    EXPECT_GT(level(0, 4800), 1000);                       // the tone from the first 0.1 s
    EXPECT_LT(level(samples / 2 + 4800, samples), 100);    // silence after it stopped
}

TEST_F(HotkeyFolder, AScreenshotIsAPngNamedForTheTimeAndASecondOneGetsANumber) {
    machine::Machine machine;
    HotkeyActions actions(folder_.string(), {});
    actions.run(machine, Hotkey::screenshot);
    actions.run(machine, Hotkey::screenshot);
    auto pngs = files_ending(".png");
    ASSERT_EQ(pngs.size(), 2u);
    std::string first = pngs[0].stem(), second = pngs[1].stem();
    // Puts the names in order of creation: a numbered name is longer than a plain one, and two
    // plain names sort by their time stamps.
    if (second.size() < first.size() || (second.size() == first.size() && second < first)) std::swap(first, second);
    EXPECT_EQ(first.rfind("karomix-", 0), 0u);
    EXPECT_EQ(first.size(), std::string("karomix-YYYYMMDD-HHMMSS").size());
    // Two in one second: the second is numbered (or a second later).
    EXPECT_TRUE(second == first + "-2" || second.size() == first.size()) << second;
    EXPECT_TRUE(files_ending(".txt").empty());  // the picture only
}

// The game's folder or a relative capture folder: the line names the file by its absolute path.
TEST_F(HotkeyFolder, TheScreenshotLineNamesTheFileByItsAbsolutePath) {
    // The working folder belongs to the whole process, so it is put back at the end. It must
    // change before the actions are constructed, since they resolve their folder in the
    // constructor.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
    std::filesystem::create_directory("shots");
    for (const auto& [given, where] : {std::pair<std::string, std::filesystem::path>{"", folder_},
                                       {"shots", folder_ / "shots"}}) {
        SCOPED_TRACE(given);
        machine::Machine machine;
        HotkeyActions actions(given, {});
        testing::internal::CaptureStderr();
        actions.run(machine, Hotkey::screenshot);
        const std::string line = testing::internal::GetCapturedStderr();
        const std::string lead = "karomix: screenshot " + where.string() + "/karomix-";
        EXPECT_EQ(line.rfind(lead, 0), 0u) << line;
        EXPECT_TRUE(line.ends_with(".png\n")) << line;
        // Cuts the path out of the line by dropping the 20 characters of the lead and the final
        // newline.
        EXPECT_TRUE(std::filesystem::exists(line.substr(std::string("karomix: screenshot ").size(),
                                                        line.size() - std::string("karomix: screenshot \n").size())));
    }
    std::filesystem::current_path(previous);
}

}  // namespace
}  // namespace karomix::host
