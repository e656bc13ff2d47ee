/*
 * Checks the WAV writer and the audio captures by reading back the bytes they leave on disk.
 * Streamed files are compared with images built in memory or with a capture written in one go, so
 * block boundaries, caps and trimming must not change a byte. Failures are provoked with a missing
 * folder and with /dev/full, and descriptor leaks are looked for through /proc, so the tests need
 * Linux. Tests with files work in a folder of their own that is removed when they end.
 */
#include "host/media/wav_writer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "context/system.h"
#include "devices/tones.h"
#include "machine/dos_exec.h"
#include "machine/machine.h"

namespace karomix::host {
namespace {

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
    // Each char goes through uint8_t first: where char is signed, a byte such as 0xFF would
    // otherwise spread its sign over the higher bytes. The top byte is widened before the shift,
    // as 24 places could reach an int's sign bit.
    return static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint8_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 3])) << 24;
}
std::uint16_t u16_at(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8);
}

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder of its own per test and process, so parallel runs share no files;
// removed with what is in it at the test's end.
class TestFolder {
public:
    explicit TestFolder(const std::string& name)
        : path_(std::filesystem::path(KAROMIX_BINARY_DIR) /
                ("wav_writer_test." + name + "." + std::to_string(::getpid()))) {
        // A run that was killed may have left a folder under the same process number.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    // A copy's destructor would remove the folder while the other object still uses it.
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;
    ~TestFolder() {
        // The overload with an error code does not throw on a failed removal, which in a
        // destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    operator const std::filesystem::path&() const { return path_; }

private:
    std::filesystem::path path_;
};

std::vector<std::int16_t> noise(std::size_t count) {
    // The fixed seed gives the same samples on each call, so a failure can be repeated.
    std::mt19937 random(11);
    std::uniform_int_distribution<int> value(-32768, 32767);
    std::vector<std::int16_t> samples(count);
    for (auto& sample : samples) sample = static_cast<std::int16_t>(value(random));
    return samples;
}

TEST(WavWriter, WritesAPlainPcmRiffHeaderAndLittleEndianSamples) {
    const std::int16_t samples[] = {0, 1, -1, 32767, -32768};
    const std::string bytes = wav_bytes(samples);
    ASSERT_EQ(bytes.size(), 44u + 10u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    // Five samples of two bytes are 10 bytes of data, and 36 header bytes follow the size field.
    EXPECT_EQ(u32_at(bytes, 4), 36u + 10u);
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32_at(bytes, 16), 16u);
    EXPECT_EQ(u16_at(bytes, 20), 1);       // PCM
    EXPECT_EQ(u16_at(bytes, 22), 1);       // mono
    EXPECT_EQ(u32_at(bytes, 24), 48000u);
    EXPECT_EQ(u32_at(bytes, 28), 96000u);  // bytes a second
    EXPECT_EQ(u16_at(bytes, 32), 2);       // block align
    EXPECT_EQ(u16_at(bytes, 34), 16);
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(u32_at(bytes, 40), 10u);
    EXPECT_EQ(u16_at(bytes, 44), 0);
    EXPECT_EQ(u16_at(bytes, 46), 1);
    EXPECT_EQ(u16_at(bytes, 48), 0xFFFF);
    EXPECT_EQ(u16_at(bytes, 50), 0x7FFF);
    EXPECT_EQ(u16_at(bytes, 52), 0x8000);
}

TEST(WavFileWriter, PiecesAppendedAsTheyComeMakeTheSameFileAsTheWholeImage) {
    // 99,081 samples: three full blocks of 32,768 and 777 left over for finish() to write.
    const auto samples = noise(3 * WavFileWriter::block_bytes / 2 + 777);  // spans blocks
    // After 1 and 7 samples the block has room for 32,760, so the piece of 40,000 is split across
    // the boundary. The empty piece must change nothing. The six together make 92,775 and the last
    // append brings the other 6,306.
    const std::size_t pieces[] = {1, 7, 40'000, 0, 32'767, 20'000};
    const TestFolder folder("pieces");
    const auto path = folder / "sound.wav";
    WavFileWriter wav;
    ASSERT_TRUE(wav.start(path));
    std::span<const std::int16_t> rest(samples);
    for (std::size_t piece : pieces) {
        ASSERT_TRUE(wav.append(rest.first(piece)));
        rest = rest.subspan(piece);
    }
    ASSERT_TRUE(wav.append(rest));
    EXPECT_EQ(wav.samples_written(), samples.size());
    ASSERT_TRUE(wav.finish());
    EXPECT_FALSE(wav.is_open());
    EXPECT_EQ(file_bytes(path), wav_bytes(samples));
}

TEST(WavFileWriter, AFileLeftUnfinishedIsFinishedWhenDropped) {
    const auto samples = noise(1000);
    const TestFolder folder("dropped");
    const auto path = folder / "sound.wav";
    {
        // The inner scope ends the writer's life without finish(), so the destructor has to fill
        // in the sizes and close before the file is read.
        WavFileWriter wav;
        ASSERT_TRUE(wav.start(path));
        ASSERT_TRUE(wav.append(samples));
    }
    EXPECT_EQ(file_bytes(path), wav_bytes(samples));
}

TEST(WavFileWriter, StopsAtItsCapWithSizesThatFit) {
    const auto samples = noise(100);
    const TestFolder folder("cap");
    const auto path = folder / "sound.wav";
    WavFileWriter wav;
    ASSERT_TRUE(wav.start(path, 61));  // an odd cap holds whole samples only
    ASSERT_TRUE(wav.append(std::span(samples).first(20)));
    EXPECT_FALSE(wav.capped());
    // 80 samples are offered for the 10 places left under the cap; the call still succeeds and
    // only capped() shows the loss.
    ASSERT_TRUE(wav.append(std::span(samples).subspan(20)));
    EXPECT_TRUE(wav.capped());
    EXPECT_EQ(wav.samples_written(), 30u);
    ASSERT_TRUE(wav.finish());
    EXPECT_EQ(file_bytes(path), wav_bytes(std::span(samples).first(30)));
    // The limit is even, so it ends on a whole sample, and with the 36 header bytes it still fits
    // the 32-bit RIFF size.
    EXPECT_EQ(wav_max_data_bytes % 2, 0u);
    EXPECT_LE(36 + wav_max_data_bytes, 0xFFFF'FFFFull);
}

TEST(WavFileWriter, AFileThatCannotBeCreatedOrWrittenIsReportedByName) {
    struct FailCase {
        std::filesystem::path path;
        std::string reason;
    };
    const TestFolder folder("missing");
    // The two cases fail at different steps. The first path cannot be opened at all; /dev/full
    // opens, but each write to it fails, so start() reports it through the header.
    const FailCase cases[] = {
        {folder / "no/such/sound.wav", "No such file or directory"},
        {"/dev/full", "No space left on device"},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.path);
        WavFileWriter wav;
        EXPECT_FALSE(wav.start(c.path));
        EXPECT_NE(wav.error().find(c.path.string()), std::string::npos) << wav.error();
        EXPECT_NE(wav.error().find(c.reason), std::string::npos) << wav.error();
        EXPECT_FALSE(wav.append(noise(10)));
        // False in both cases: the first writer has no file to finish, the second closes its file
        // but remembers the failed header.
        EXPECT_FALSE(wav.finish());
    }
}

// How many descriptors of a program the game starts lead to `name`.
std::string descriptors_to(const std::string& name) {
    machine::Machine machine;
    machine.dos.standard_output.is_console = false;
    // $$ is the shell itself, so the loop lists the descriptors it holds. readlink gives each
    // one's file and grep counts the names ending in `name`; with no match it prints 0, the text
    // the caller expects.
    const std::string list = "for d in /proc/$$/fd/*; do readlink \"$d\"; done | grep -c '" + name + "$'";
    EXPECT_EQ(machine::dos_execute(machine, {"/bin/sh", {"-c", list}}), 0);
    return machine.dos.standard_output.bytes;
}

TEST(AudioCapture, ItsFilesAreNotHandedToProgramsTheGameStarts) {
    const TestFolder folder("inherited");
    // Descriptors 3 and 4 taken, so that the files' are not one a program gets anyway.
    const int taken[] = {::open("/dev/null", O_RDONLY | O_CLOEXEC), ::open("/dev/null", O_RDONLY | O_CLOEXEC)};
    AudioCapture capture;
    ASSERT_TRUE(capture.start(folder));
    // Both files are still open in this process here; a descriptor passed on through exec would
    // make the count at least 1.
    EXPECT_EQ(descriptors_to("/audio.wav"), "0\n");
    EXPECT_EQ(descriptors_to("/speaker.log"), "0\n");
    for (int descriptor : taken) ::close(descriptor);
}

TEST(SpeakerLog, SweepHoldsExactDivisorsAndPeriodExactLengths) {
    auto sys = make_headless_system();
    // 16 tones, from 135 to 255 in steps of 8. With the single change to off after the last one,
    // the log has 17 lines.
    for (int f = 135; f <= 255; f += 8) play_tone(sys, static_cast<std::int16_t>(f), 0.1f);
    sys->machine.wait_until([&] { return !tones_active(sys); });
    std::istringstream log(speaker_log_text(sys->machine.speaker.changes));
    std::string line;
    // -1 marks that no line has been read yet, so the first one has no gap to check.
    long long previous = -1;
    int f = 135;
    int lines = 0;
    while (std::getline(log, line)) {
        SCOPED_TRACE(line);
        std::istringstream fields(line);
        long long count = 0;
        std::string state;
        int divisor = 0;
        fields >> count >> state >> divisor;
        ASSERT_FALSE(fields.fail());
        if (previous >= 0) {
            EXPECT_EQ(count - previous, 3 * 2048);
        }
        previous = count;
        // `f` follows the tones in the order they were played, so a missing or swapped line shows
        // as a wrong divisor: 135 gives 8838. Once it passes 255, only the final off may follow.
        if (f <= 255) {
            EXPECT_EQ(state, "on");
            EXPECT_EQ(divisor, 1193180 / f);
            f += 8;
        } else {
            EXPECT_EQ(state, "off");
        }
        ++lines;
    }
    EXPECT_EQ(lines, 17);
}

TEST(AudioCaptures, WritesBothFilesCoveringTheRunFromMachineStart) {
    auto sys = make_headless_system();
    // Time passes before the first tone, so a capture that began at the first change would come
    // out too short.
    sys->machine.spend(machine::Cost::call, 1000);
    play_tone(sys, 225, 1);
    sys->machine.wait_until([&] { return !tones_active(sys); });
    const TestFolder folder("captures");
    ASSERT_TRUE(write_audio_captures(folder, sys->machine));

    std::ifstream wav(folder / "audio.wav", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(wav)), std::istreambuf_iterator<char>());
    // Multiplied before dividing, so only the end of the run is rounded down to a whole sample.
    // The file must hold that many, silence included.
    const auto samples = static_cast<std::size_t>(sys->machine.now() * audio_sample_rate / machine::timer_hz);
    EXPECT_EQ(bytes.size(), 44 + 2 * samples);
    EXPECT_EQ(u32_at(bytes, 40), 2 * samples);

    std::ifstream log(folder / "speaker.log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, speaker_log_text(sys->machine.speaker.changes));
    // 1193180 / 225 rounded down is 5303.
    EXPECT_NE(text.find(" on 5303\n"), std::string::npos);
    // The parent folder does not exist, so neither file can be created, and the failure must come
    // through although the capture is still finished.
    EXPECT_FALSE(write_audio_captures(folder / "missing" / "folder", sys->machine));
}

// A long run's capture pumped at every retrace, as the headless runner does:
// the same files as one written at the end, and the timeline kept short.
TEST(AudioCapture, WrittenAsTheRunGoesGivesTheSameFilesAndKeepsTheTimelineShort) {
    const auto play = [](System& system) {
        // The pitch runs through 16 steps from 135 to 255 and starts again, so neighbouring tones
        // differ and each leaves a change in the timeline.
        for (int i = 0; i < 6000; ++i) play_tone(system, static_cast<std::int16_t>(135 + 8 * (i % 16)), 0.1f);
        system.machine.wait_until([&] { return !tones_active(system); });
        system.machine.spend(machine::Cost::call, 1000);
    };
    // Both runs must use the same options, or the files could differ for reasons other than
    // streaming.
    const RenderOptions options{70, false};
    auto whole = make_headless_system();
    play(whole);
    ASSERT_GT(whole->machine.speaker.changes.size(), 6000u);
    const TestFolder at_end("at_end");
    ASSERT_TRUE(write_audio_captures(at_end, whole->machine, options));

    auto streamed = make_headless_system();
    const TestFolder as_it_goes("as_it_goes");
    AudioCapture capture;
    ASSERT_TRUE(capture.start(as_it_goes, options));
    std::size_t longest = 0;
    streamed->machine.on_retrace = [&](machine::Machine& m) {
        capture.pump(m, AudioCapture::Timeline::trim);
        // Measured after the pump has trimmed, so it is the length that stays in memory between
        // retraces.
        longest = std::max(longest, m.speaker.changes.size());
    };
    play(streamed);
    ASSERT_TRUE(capture.finish(streamed->machine));
    // The whole run has more than 6000 changes, so staying below 4160 is possible only if pump()
    // really drops some.
    EXPECT_LT(longest, 4096u + 64u);
    // Pumping must not move the machine's clock; otherwise the two runs would differ in length
    // before their files are compared.
    EXPECT_EQ(streamed->machine.now(), whole->machine.now());
    for (const char* name : {"audio.wav", "speaker.log"}) {
        SCOPED_TRACE(name);
        const std::string expected = file_bytes(at_end / name);
        EXPECT_GT(expected.size(), 100'000u);
        // Compared inside EXPECT_TRUE so that a mismatch does not print both files, each over
        // 100,000 bytes.
        EXPECT_TRUE(file_bytes(as_it_goes / name) == expected);
    }
}

TEST(AudioCapture, AFolderThatCannotTakeTheFilesIsReported) {
    const TestFolder gone("gone");
    const auto folder = gone / "missing";
    AudioCapture capture;
    EXPECT_FALSE(capture.start(folder));
    // Neither file can be created here, and error() then names the log rather than the WAV file.
    EXPECT_NE(capture.error().find((folder / "speaker.log").string()), std::string::npos) << capture.error();
    auto sys = make_headless_system();
    // finish() still runs after the failed start and must report false instead of using the files
    // that never opened.
    EXPECT_FALSE(capture.finish(sys->machine));
}

}  // namespace
}  // namespace karomix::host
