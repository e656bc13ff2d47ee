#include "host/wav_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "context/system.h"
#include "devices/tones.h"

namespace karomix::host {
namespace {

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint8_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 3])) << 24;
}
std::uint16_t u16_at(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8);
}

TEST(WavWriter, WritesAPlainPcmRiffHeaderAndLittleEndianSamples) {
    const std::int16_t samples[] = {0, 1, -1, 32767, -32768};
    const std::string bytes = wav_bytes(samples);
    ASSERT_EQ(bytes.size(), 44u + 10u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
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

TEST(SpeakerLog, SweepHoldsExactDivisorsAndPeriodExactLengths) {
    auto sys = make_headless_system();
    for (int f = 135; f <= 255; f += 8) play_tone(sys, static_cast<std::int16_t>(f), 0.1f);
    sys->machine.wait_until([&] { return !tones_active(sys); });
    std::istringstream log(speaker_log_text(sys->machine.speaker.changes));
    std::string line;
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
    sys->machine.spend(machine::Cost::call, 1000);
    play_tone(sys, 225, 1);
    sys->machine.wait_until([&] { return !tones_active(sys); });
    const auto folder = std::filesystem::path(KAROMIX_BINARY_DIR) / "audio_capture_test";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(write_audio_captures(folder, sys->machine));

    std::ifstream wav(folder / "audio.wav", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(wav)), std::istreambuf_iterator<char>());
    const auto samples = static_cast<std::size_t>(sys->machine.now() * audio_sample_rate / machine::timer_hz);
    EXPECT_EQ(bytes.size(), 44 + 2 * samples);
    EXPECT_EQ(u32_at(bytes, 40), 2 * samples);

    std::ifstream log(folder / "speaker.log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, speaker_log_text(sys->machine.speaker.changes));
    EXPECT_NE(text.find(" on 5303\n"), std::string::npos);
    EXPECT_FALSE(write_audio_captures(folder / "missing" / "folder", sys->machine));
}

}  // namespace
}  // namespace karomix::host
