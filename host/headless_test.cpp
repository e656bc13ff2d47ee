#include "host/headless.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "machine/host_keys.h"

namespace karomix::host {
namespace {

using machine::Counts;
using machine::Machine;
using machine::timer_hz;

struct KeyByte {
    Counts time;
    std::uint8_t byte;
    bool operator==(const KeyByte&) const = default;
};

std::ostream& operator<<(std::ostream& out, const KeyByte& key) {
    return out << "{" << key.time << ", 0x" << std::hex << int{key.byte} << std::dec << "}";
}

// Runs `script` on a fresh machine up to `until` seconds and gives the bytes the keyboard sent.
std::vector<KeyByte> key_bytes_of(const std::string& script, double until, Machine& machine) {
    std::vector<KeyByte> bytes;
    machine.vector(machine::interrupt::keyboard) = [&bytes](Machine& m) {
        bytes.push_back({m.now(), m.keyboard_controller.last_byte});
    };
    HostInput input;
    schedule_script(machine, parse_script(script), input);
    machine.wait_until([&] { return machine.now() >= machine::counts_from_seconds(until); });
    return bytes;
}

Counts at(double seconds) { return machine::counts_from_seconds(seconds); }

TEST(HeadlessScript, PressIsDownThenUpAFiftiethLater) {
    Machine machine;
    EXPECT_EQ(key_bytes_of("1 press a\n+1 press up\n", 3, machine),
              (std::vector<KeyByte>{{at(1), 0x1E}, {at(1.05), 0x9E},
                                    {at(2), 0xE0}, {at(2), 0x48}, {at(2.05), 0xE0}, {at(2.05), 0xC8}}));
}

TEST(HeadlessScript, TypeHoldsShiftWhereNeededAndSpacesCharacters) {
    Machine machine;
    const Counts stroke = key_stroke_counts;
    EXPECT_EQ(key_bytes_of("2 type A\\n", 3, machine),
              (std::vector<KeyByte>{{at(2), 0x2A}, {at(2), 0x1E},
                                    {at(2) + stroke / 2, 0x9E}, {at(2) + stroke / 2, 0xAA},
                                    {at(2) + stroke, 0x1C}, {at(2) + stroke + stroke / 2, 0x9C}}));
}

TEST(HeadlessScript, AHeldKeyRepeatsItsMakeCodeUntilReleased) {
    Machine machine;
    const auto bytes = key_bytes_of("1 down z\n2 up z\n", 3, machine);
    std::vector<KeyByte> expected{{at(1), 0x2C}};
    for (Counts t = at(1) + typematic_delay_counts; t < at(2); t += typematic_period_counts) {
        expected.push_back({t, 0x2C});
    }
    expected.push_back({at(2), 0xAC});
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(expected.size(), 2u + 6u);  // 0.5 s delay, then 10.9 a second
}

TEST(HeadlessScript, OnlyTheLastPressedKeyRepeats) {
    Machine machine;
    // b is pressed while a is held, then released: neither repeats afterwards.
    const auto bytes = key_bytes_of("1 down a\n1.2 down b\n1.3 up b\n2.5 up a\n", 3, machine);
    EXPECT_EQ(bytes, (std::vector<KeyByte>{{at(1), 0x1E}, {at(1.2), 0x30}, {at(1.3), 0xB0}, {at(2.5), 0x9E}}));
}

TEST(HeadlessScript, MouseMovesAreClampedByTheDriverAndButtonsHold) {
    Machine machine;
    HostInput input;
    schedule_script(machine, parse_script("1 mouse 700 -3\n1 button left down\n1 button middle down\n"
                                          "2 button left up\n"), input);
    machine.wait_until([&] { return machine.now() >= at(1.5); });
    EXPECT_EQ(machine.mouse.x, 639);
    EXPECT_EQ(machine.mouse.y, 0);
    EXPECT_TRUE(machine.mouse.left);
    EXPECT_TRUE(machine.mouse.middle);
    EXPECT_FALSE(machine.mouse.right);
    machine.wait_until([&] { return machine.now() >= at(2); });
    EXPECT_FALSE(machine.mouse.left);
}

TEST(HeadlessScript, QuitIsRequestedAtItsTime) {
    Machine machine;
    HostInput input;
    schedule_script(machine, parse_script("5 quit\n"), input);
    machine.wait_until([&] { return machine.now() >= at(4.99); });
    EXPECT_FALSE(machine.quit_requested());
    machine.wait_until([&] { return machine.quit_requested(); });
    EXPECT_EQ(machine.now(), at(5));
}

TEST(HeadlessScript, RunEndsSixtySecondsAfterTheScriptsLastEvent) {
    const std::pair<const char*, Counts> cases[] = {
        {"", 60 * timer_hz},
        {"3 mouse 1 1\n", at(3) + 60 * timer_hz},
        {"3 press a\n", at(3) + key_stroke_counts + 60 * timer_hz},
        {"3 type ab\n", at(3) + key_stroke_counts * 3 / 2 + 60 * timer_hz},
    };
    for (const auto& [script, end] : cases) {
        SCOPED_TRACE(script);
        Machine machine;
        HostInput input;
        schedule_script(machine, parse_script(script), input);
        machine.wait_until([&] { return machine.quit_requested(); });
        EXPECT_EQ(machine.now(), end);
    }
}

TEST(HeadlessScript, ShotWritesBothCapturesIntoTheFolder) {
    const auto folder = std::filesystem::temp_directory_path() / ("karomix_headless_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    Machine machine;
    machine::set_video_mode(machine, machine::VideoMode::graphics_640x480);
    machine::draw_glyph(machine.display, 0, 0, 'G', 14);
    HostInput input(folder.string());
    schedule_script(machine, parse_script("1 shot first\n"), input);
    machine.wait_until([&] { return machine.now() >= at(1); });
    EXPECT_TRUE(std::filesystem::exists(folder / "first.png"));
    ASSERT_TRUE(std::filesystem::exists(folder / "first.txt"));
    EXPECT_EQ(std::filesystem::file_size(folder / "first.txt"), (30u + 1u + 30u) * 81u - 80u);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace karomix::host
