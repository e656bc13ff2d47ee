/*
 * Plays short scripts on an emulated machine and checks what reaches the keyboard, mouse, screen
 * captures and quit request, then checks how script files are opened, refused and read again. The
 * playing tests follow one path: the text goes through parse_script and schedule_script puts its
 * events on the clock, but nothing happens until wait_until runs the machine. The HostInput is
 * held by pointer, so it has to live as long as the machine is run. The file tests lean on
 * ScriptFile checking the whole script in its constructor, so bad input is expected to throw there
 * and next() to give the same events afterwards.
 */
#include "host/session/script_player.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

#include "machine/dos_exec.h"
#include "machine/host_keys.h"

namespace karomix::host {
namespace {

using machine::Counts;
using machine::Machine;
using machine::timer_hz;

// One byte from the keyboard with the count at which its interrupt was handled. Tests compare
// whole vectors of these, so order, exact time and a missing or extra byte all matter.
struct KeyByte {
    Counts time;
    std::uint8_t byte;
    bool operator==(const KeyByte&) const = default;
};

std::ostream& operator<<(std::ostream& out, const KeyByte& key) {
    // The byte is widened to int so that it prints as a number and not a character, and std::dec
    // is restored so that the next key's time in the same failure message is not in hexadecimal.
    return out << "{" << key.time << ", 0x" << std::hex << int{key.byte} << std::dec << "}";
}

// Runs `script` on a fresh machine up to `until` seconds and gives the bytes the keyboard sent.
std::vector<KeyByte> key_bytes_of(const std::string& script, double until, Machine& machine) {
    // The handler set below and the queued events keep references to `bytes` and `input`, which
    // end with this call. A caller may look at the machine afterwards but must not run it further.
    std::vector<KeyByte> bytes;
    machine.vector(machine::interrupt::keyboard) = [&bytes](Machine& m) {
        bytes.push_back({m.now(), m.keyboard_controller.last_byte});
    };
    HostInput input;
    schedule_script(machine, parse_script(script), input);
    machine.wait_until([&] { return machine.now() >= machine::counts_from_seconds(until); });
    return bytes;
}

// Gives expected times in the clock's own unit, so tests compare counts for equality without a
// tolerance. Some rely on at(1.05) being the same count as at(1) plus key_stroke_counts.
Counts at(double seconds) { return machine::counts_from_seconds(seconds); }

TEST(HeadlessScript, PressIsDownThenUpAFiftiethLater) {
    Machine machine;
    // A release is the make code with its top bit set: 0x1E becomes 0x9E. The up arrow is an
    // extended key, so both its press and its release send 0xE0 first, the two bytes at one count.
    EXPECT_EQ(key_bytes_of("1 press a\n+1 press up\n", 3, machine),
              (std::vector<KeyByte>{{at(1), 0x1E}, {at(1.05), 0x9E},
                                    {at(2), 0xE0}, {at(2), 0x48}, {at(2.05), 0xE0}, {at(2.05), 0xC8}}));
}

TEST(HeadlessScript, TypeHoldsShiftWhereNeededAndSpacesCharacters) {
    Machine machine;
    const Counts stroke = key_stroke_counts;
    // The doubled backslash leaves the two characters \n in the script, which the reader resolves
    // to Enter. Shift (0x2A) goes down before the letter and comes up (0xAA) after it, both within
    // the first half of the slot; Enter starts one full stroke later and needs no Shift.
    EXPECT_EQ(key_bytes_of("2 type A\\n", 3, machine),
              (std::vector<KeyByte>{{at(2), 0x2A}, {at(2), 0x1E},
                                    {at(2) + stroke / 2, 0x9E}, {at(2) + stroke / 2, 0xAA},
                                    {at(2) + stroke, 0x1C}, {at(2) + stroke + stroke / 2, 0x9C}}));
}

TEST(HeadlessScript, AHeldKeyRepeatsItsMakeCodeUntilReleased) {
    Machine machine;
    const auto bytes = key_bytes_of("1 down z\n2 up z\n", 3, machine);
    std::vector<KeyByte> expected{{at(1), 0x2C}};
    // The first repeat comes at 1.5 s and the others about 0.092 s apart, the sixth near 1.96 s. A
    // seventh would fall near 2.05 s, after the release, so the bytes are one press, six repeats
    // and one release.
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

TEST(HeadlessScript, AKeyReleasedWhileItsOwnInterruptWaitsDoesNotRepeat) {
    // The handler of the first byte waits as the BIOS beep on a full buffer
    // does; the release comes meanwhile and is held until the handler ends.
    Machine machine;
    std::vector<KeyByte> bytes;
    const Counts wait = timer_hz / 4;
    // The first byte's handler stays inside its interrupt for a quarter of a second, so the
    // release due at 1.05 s falls within the wait and is delivered at 1.25 s. The size check lets
    // the release byte's own handler return at once.
    machine.vector(machine::interrupt::keyboard) = [&bytes, wait](Machine& m) {
        bytes.push_back({m.now(), m.keyboard_controller.last_byte});
        if (bytes.size() > 1) return;
        const Counts end = m.now() + wait;
        // Does nothing itself, but gives the clock an event at exactly `end`, the count at which
        // the held release byte is expected.
        m.schedule(end, [](Machine&) {});
        m.wait_until([&m, end] { return m.now() >= end; });
    };
    HostInput input;
    schedule_script(machine, parse_script("1 press a\n"), input);
    // Runs well past 1.5 s, where the key would begin to repeat if its release had been lost.
    machine.wait_until([&] { return machine.now() >= at(3); });
    EXPECT_EQ(bytes, (std::vector<KeyByte>{{at(1), 0x1E}, {at(1) + wait, 0x9E}}));
}

TEST(HeadlessScript, MouseMovesAreClampedByTheDriverAndButtonsHold) {
    Machine machine;
    HostInput input;
    // The three lines at 1 s are applied in script order. Both coordinates lie outside the screen,
    // so 700 ends at 639 and -3 at 0. Pressing the middle button must leave the left one down.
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
    // Stops at whichever quit comes first. The run-on quit is also on the clock, at 65 s, so the
    // exact time below proves that the script's own line asked for it.
    machine.wait_until([&] { return machine.quit_requested(); });
    EXPECT_EQ(machine.now(), at(5));
}

TEST(HeadlessScript, RunEndsSixtySecondsAfterTheScriptsLastEvent) {
    // The minute is counted from the last action, not the last line's time. A press ends one
    // stroke after its line. For "ab" the second character starts one stroke in and is released
    // half a stroke later, hence 3/2. An empty script counts from time 0.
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
    // Clears the folder first, so that captures found below can't be left from an earlier run.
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
    // 60 rows of 81 bytes (80 columns and a line end) and between the two blocks of 30 a line
    // holding just its line end: 61 * 81 - 80 = 4861 bytes.
    EXPECT_EQ(std::filesystem::file_size(folder / "first.txt"), (30u + 1u + 30u) * 81u - 80u);
    std::filesystem::remove_all(folder);
}

// The script's events are taken from their source as their time comes.
TEST(HeadlessScript, ALongScriptIsReadAsItsTimeComes) {
    constexpr int lines = 100'000;
    int taken = 0;
    // Counts how often it is asked. schedule_script takes its own copy of the function, but the
    // count is captured by reference, so the test still sees it. The key is left at ScriptEvent's
    // default, `a`, whose make code is 0x1E.
    ScriptEvents source = [&taken]() -> std::optional<ScriptEvent> {
        if (taken == lines) return std::nullopt;
        ScriptEvent event;
        event.time = ++taken * timer_hz;  // a press a second
        event.action = ScriptAction::key_press;
        return event;
    };
    Machine machine;
    std::vector<Counts> downs;
    machine.vector(machine::interrupt::keyboard) = [&downs](Machine& m) {
        if (m.keyboard_controller.last_byte == 0x1E) downs.push_back(m.now());
    };
    HostInput input;
    // A source can be read just once, so the time of the last action has to be passed in; the
    // overload for a vector works it out itself.
    schedule_script(machine, source, Counts{lines} * timer_hz + key_stroke_counts, input);
    // Scheduling takes one event to get started. After that each press takes the next as it
    // begins, so ten presses by 10.5 s mean eleven taken, within the limit of 12 checked below.
    EXPECT_EQ(taken, 1);
    machine.wait_until([&] { return machine.now() >= at(10.5); });
    EXPECT_EQ(downs.size(), 10u);
    EXPECT_EQ(downs.back(), at(10));
    EXPECT_LE(taken, 12);
}

// Fed as the run goes, the events tie as if all had been queued at the start:
// before the machine's own events at the same count, in script order.
TEST(HeadlessScript, EventsFedAsTheRunGoesTieInScriptOrderBeforeTheMachinesOwn) {
    Machine machine;
    std::vector<std::string> order;
    machine.vector(machine::interrupt::keyboard) = [&order](Machine& m) {
        order.push_back(std::to_string(m.now()) + ":" + std::to_string(m.keyboard_controller.last_byte));
    };
    // Scheduled before the script is read, at the time of its second and third lines.
    machine.schedule(at(2), [&order](Machine& m) { order.push_back(std::to_string(m.now()) + ":machine"); });
    HostInput input;
    // The line for c is read while b's press runs at 2 s, later than the machine's own event was
    // scheduled for that count, and must still come before it.
    schedule_script(machine, parse_script("1 press a\n2 press b\n+0 press c\n+0.05 press d\n"), input);
    machine.wait_until([&] { return machine.now() >= at(3); });
    const std::string t1 = std::to_string(at(1)), t2 = std::to_string(at(2)), t205 = std::to_string(at(2.05)),
                      t105 = std::to_string(at(1.05));
    // The bytes are in decimal: 30 and 158 are a's press and release, 48 and 176 b's, 46 and 174
    // c's, 32 and 160 d's. At 2.05 s the releases of b and c come before d's press, since they
    // were queued first.
    EXPECT_EQ(order, (std::vector<std::string>{t1 + ":30", t105 + ":158", t2 + ":48", t2 + ":46", t2 + ":machine",
                                               t205 + ":176", t205 + ":174", t205 + ":32", std::to_string(at(2.1)) + ":160"}));
}

// As the window applies all the input of one host sync at once, a replay of
// it must too: a wait sees all of one time's events, never a part of them.
TEST(HeadlessScript, TheEventsOfOneTimeAreAllAppliedBeforeAWaitLooksAgain) {
    Machine machine;
    HostInput input;
    schedule_script(machine, parse_script("1 press a\n1 press b\n+0 mouse 5 7\n2 press c\n"), input);
    // The wait is over as soon as a key is in the buffer, which a's press alone would satisfy.
    // Finding the second key and the mouse already moved shows that the condition was not looked
    // at between them.
    machine.wait_until([&] { return !machine.bios_keyboard.empty(); });
    EXPECT_EQ(machine.now(), at(1));
    EXPECT_EQ(machine.mouse.x, 5);
    EXPECT_EQ(machine.mouse.y, 7);
    std::vector<std::uint16_t> keys;
    while (!machine.bios_keyboard.empty()) keys.push_back(machine::bios_read_key(machine, false));
    EXPECT_EQ(keys.size(), 2u);
}

// A folder of its own per test and process, removed at the test's end.
class ScriptFolder {
public:
    explicit ScriptFolder(const std::string& name)
        : path_(std::filesystem::temp_directory_path() /
                ("karomix_script_" + name + "_" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScriptFolder() {
        // The error code form keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name, const std::string& text) const {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the path is returned.
        std::ofstream(path_ / name, std::ios::binary) << text;
        return (path_ / name).string();
    }

private:
    std::filesystem::path path_;
};

TEST(ScriptFile, GivesTheEventsOfTheTextAndWhenItsLastActionRuns) {
    // Covers a comment, a CR before the line end, an empty line and a last line without '\n'.
    // Skipped lines still count in the numbering, and "+2" is taken from the press at 1 s, which
    // puts the typing at 3 s.
    const std::string text = "# a run\n1 press a\r\n\n+2 type ab\n5.5 mouse 3 4\n6 quit";
    const ScriptFolder folder("events");
    ScriptFile file(folder.file("run.txt", text));
    EXPECT_EQ(file.last_action(), at(6));
    std::vector<ScriptEvent> read;
    while (auto event = file.next()) read.push_back(*event);
    const auto expected = parse_script(text);
    ASSERT_EQ(read.size(), expected.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].line, expected[i].line);
        EXPECT_EQ(read[i].time, expected[i].time);
        EXPECT_EQ(read[i].action, expected[i].action);
        EXPECT_EQ(read[i].text, expected[i].text);
    }
    EXPECT_EQ(last_action_time(expected[1]), at(3) + key_stroke_counts * 3 / 2);
}

TEST(ScriptFile, ABadLineAnywhereIsFoundWhenTheFileIsOpened) {
    std::string text;
    // Puts the fault far from the start: no event is asked for and no machine exists, so the error
    // can come just from the check in the constructor.
    for (int i = 0; i < 5000; ++i) text += "+0.1 press a\n";
    text += "+1 press nokey\n";
    const ScriptFolder folder("bad");
    try {
        ScriptFile file(folder.file("run.txt", text));
        ADD_FAILURE() << "the bad line was not found";
    } catch (const ScriptError& error) {
        EXPECT_EQ(error.line, 5001);
        EXPECT_STREQ(error.what(), "unknown key 'nokey'");
    }
}

TEST(ScriptFile, ItIsNotHandedToProgramsTheGameStarts) {
    const ScriptFolder folder("inherited");
    // Descriptors 3 and 4 taken, so that the script's is not one a program gets anyway.
    const int taken[] = {::open("/dev/null", O_RDONLY | O_CLOEXEC), ::open("/dev/null", O_RDONLY | O_CLOEXEC)};
    ScriptFile file(folder.file("inherited_run.txt", "1 quit\n"));
    Machine machine;
    machine.dos.standard_output.is_console = false;
    // The shell lists what its own open descriptors point to and counts those naming the script. A
    // descriptor without close-on-exec would be inherited and raise the count to 1.
    const std::string list = "for d in /proc/$$/fd/*; do readlink \"$d\"; done | grep -c inherited_run.txt";
    EXPECT_EQ(machine::dos_execute(machine, {"/bin/sh", {"-c", list}}), 0);
    EXPECT_EQ(machine.dos.standard_output.bytes, "0\n");
    for (int descriptor : taken) ::close(descriptor);
}

TEST(ScriptFile, AScriptFromAPipeIsKeptAndGivenInOrder) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const std::string text = "1 press a\n2 quit\n";
    // The text is small enough for the pipe to hold with nobody reading yet. The write end is then
    // closed so that the reader meets an end of file; left open, the constructor would wait for
    // more.
    ASSERT_EQ(::write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(ends[1]);
    // The path opens the same pipe again, so the read end must stay open until the constructor has
    // taken the text. It can be closed before next() because the events then come from the private
    // copy.
    ScriptFile file("/dev/fd/" + std::to_string(ends[0]));
    ::close(ends[0]);
    EXPECT_EQ(file.last_action(), at(2));
    ASSERT_EQ(file.next()->action, ScriptAction::key_press);
    ASSERT_EQ(file.next()->action, ScriptAction::quit);
    EXPECT_FALSE(file.next());
}

}  // namespace
}  // namespace karomix::host

namespace karomix::host {
namespace {

TEST(ScriptFile, AnEndlessLineIsRefusedAfterItsLimitWithoutHoldingIt) {
    try {
        ScriptFile file("/dev/zero");
        ADD_FAILURE() << "no error";
    } catch (const ScriptError& error) {
        EXPECT_EQ(error.line, 1);
        EXPECT_STREQ(error.what(), "line longer than 4096 bytes");
    }
}

TEST(ScriptFile, AFifoIsReadOnceItsWriterComesAndPlaysFromTheCopyChecked) {
    const ScriptFolder folder("fifo");
    // Names a path beside the empty file just created, since mkfifo fails if the path already
    // exists.
    const std::string path = folder.file("unused", "") + ".fifo";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Opens the FIFO some time after the constructor is likely to have done so, to exercise its
    // bounded wait. The thread uses `path` by reference and is joined before that goes out of
    // scope.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ofstream(path) << "1 press a\n2 quit\n";
    });
    ScriptFile file(path);
    writer.join();
    EXPECT_EQ(file.last_action(), at(2));
    ASSERT_EQ(file.next()->action, ScriptAction::key_press);
    ASSERT_EQ(file.next()->action, ScriptAction::quit);
    EXPECT_FALSE(file.next());
}

TEST(ScriptFile, AFasterProcessorGetsNoMoreThanADayOfWork) {
    const ScriptFolder folder("work");
    // The limit is 86,400 s of work, the script's length times the speed: 86 s at 1000 is 86,000
    // and passes, 87 s is 87,000 and does not. At speed 1 the longer script is far below it.
    ScriptFile file(folder.file("run.txt", "86 quit\n"));
    EXPECT_NO_THROW(check_script_work(file, 1000));
    ScriptFile longer(folder.file("longer.txt", "# x\n87 quit\n"));
    EXPECT_NO_THROW(check_script_work(longer, 1));
    try {
        check_script_work(longer, 1000);
        ADD_FAILURE() << "no error";
    } catch (const ScriptError& error) {
        EXPECT_EQ(error.line, 2);
        EXPECT_STREQ(error.what(), "at speed 1000 the script runs past a day of the emulated processor's work (the "
                                   "longest a script runs)");
    }
}

}  // namespace
}  // namespace karomix::host
