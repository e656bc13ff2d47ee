/*
 * Checks with GoogleTest that what the recorder writes, read back by the script parser, describes
 * the same session. The settings tests turn a ReplayStart into `set` lines and apply them to a
 * Settings. The recorder tests write to a file in the temporary folder, named with the process id
 * so that parallel runs do not collide, then count and inspect the parsed events. A started
 * recorder writes eight `set` lines, so whatever a test records after them begins at index 8.
 */
#include "host/session/replay_recorder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/session/settings.h"

namespace karomix::host {
namespace {

// The text a recorder wrote; the file goes.
std::string taken_text(const std::filesystem::path& path) {
    // The file is read in full before its name is removed. In the cut-short test the recorder
    // still holds it open; POSIX allows that, and later writes go to the file that no longer has a
    // name.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove(path);
    return text.str();
}

std::string error_of(const std::string& script) {
    Settings settings;
    try {
        // Either call can throw: parse_script for a malformed line, apply_script_settings for a
        // well-formed line whose value is not accepted.
        apply_script_settings(settings, parse_script(script));
    } catch (const ScriptError& error) {
        return "script:" + std::to_string(error.line) + ": " + error.what();
    }
    return "(no error)";
}

TEST(ReplaySettings, TheStartOfARecordingGivesTheSameRunBack) {
    // The second clock is 8280000 + 354000 + 5900 + 99 = 8639999, the last hundredth of a day. The
    // records hold quotes, CR LF, a NUL and a byte above 0x7F, none of which a `set` line takes
    // unencoded. The one with the NUL needs its explicit length, or the string would end before
    // it.
    const ReplayStart starts[] = {
        {},
        {.clock_hundredths = 23 * 360000 + 59 * 6000 + 59 * 100 + 99, .speed = 0.1, .mouse_buttons = 0,
         .input_console = false, .output_console = false, .record = "\"Karo\"\r\n-99999\r\n2\r\n"},
        {.clock_hundredths = 5, .speed = 1000, .mouse_buttons = 3, .input_console = true, .output_console = false,
         .record = std::string("\0\xff", 2)},
        {.clock_hundredths = 0, .speed = 1.0 / 3.0, .mouse_buttons = 1, .input_console = true,
         .output_console = true, .record = std::nullopt},
    };
    for (const ReplayStart& start : starts) {
        SCOPED_TRACE(start.clock_hundredths);
        std::string script;
        for (const ScriptEvent& event : start_events(start)) script += script_line(event);
        Settings settings;  // what the environment gave: all of it is overridden
        settings.clock_hundredths = 42;
        settings.speed = 7;
        settings.mouse_buttons = 2;
        const ReplayedStreams streams = apply_script_settings(settings, parse_script(script));
        EXPECT_EQ(settings.clock_hundredths, start.clock_hundredths) << script;
        // Exact equality on purpose: 1.0 / 3.0 has no finite decimal form, so the `set speed` line
        // must carry enough digits to read back as the same double.
        EXPECT_EQ(settings.speed, start.speed) << script;
        EXPECT_EQ(settings.mouse_buttons, start.mouse_buttons);
        EXPECT_EQ(streams.input_console, start.input_console);
        EXPECT_EQ(streams.output_console, start.output_console);
        // True for the starts without a record too: `set record none` says there was no file,
        // which differs from a script that leaves the record unmentioned.
        EXPECT_TRUE(streams.names_record);
        EXPECT_EQ(streams.record, start.record);
    }
}

TEST(ReplaySettings, ABadValueNamesItsLineAndTheAcceptedValues) {
    // An hour of 25 gets through parse_setting, which asks only for printable characters here; the
    // range is checked when the setting is applied, and the error must still carry the script's
    // line.
    EXPECT_EQ(error_of("0 set clock 25:00:00.00"),
              "script:1: set clock: KAROMIX_CLOCK=25:00:00.00: accepted values: a time of day HH:MM:SS.hh "
              "from 00:00:00.00 to 23:59:59.99");
    EXPECT_EQ(error_of("# x\n0 set mouse 4"),
              "script:2: set mouse: KAROMIX_MOUSE=4: accepted values: a button count 0 to 3 (0 = no mouse)");
    EXPECT_EQ(error_of("0 set output file"), "script:1: set output: expected console or redirected, got 'file'");
    // Without a replay header neither the required settings nor a checksum line are asked for, so
    // one `set` line is enough.
    EXPECT_EQ(error_of("0 set speed 2\n1 quit"), "(no error)");
}

TEST(ReplayRecorder, WritesTheStartTheEventsAndAQuitOnlyOnce) {
    const auto path = std::filesystem::temp_directory_path() / ("karomix_record_" + std::to_string(::getpid()));
    machine::Machine machine;
    {
        ReplayRecorder recorder(path.string());
        recorder.start({});
        ScriptEvent key;
        key.time = machine::timer_hz / 2;
        key.action = ScriptAction::key_down;
        key.key = machine::HostKey::q;
        recorder.record(key);
        ScriptEvent quit;
        quit.time = machine::timer_hz;
        quit.action = ScriptAction::quit;
        recorder.record(quit);
        recorder.record(quit);
        // Two recorded quits and the machine's own request must leave one `quit` line: 8 settings,
        // the key and the quit make 10 events.
        machine.request_quit();
        EXPECT_TRUE(recorder.finish(machine));
    }
    const std::string text = taken_text(path);
    const auto events = parse_script(text);
    ASSERT_EQ(events.size(), 10u) << text;
    EXPECT_EQ(events[8].action, ScriptAction::key_down);
    EXPECT_EQ(events[8].time, machine::timer_hz / 2);
    EXPECT_EQ(events[9].action, ScriptAction::quit);
}

TEST(ReplayRecorder, AQuitNoEventMadeIsWrittenWhereTheMachineSawIt) {
    const auto path = std::filesystem::temp_directory_path() / ("karomix_signal_" + std::to_string(::getpid()));
    machine::Machine machine;
    machine.on_quit = [](machine::Machine&) {};
    machine.schedule(machine::timer_hz / 4, [](machine::Machine& m) { m.request_quit(); });  // as a signal would
    // The quit is seen before the recorder exists, so the time expected below can only come from
    // the machine when finish asks for it.
    machine.wait_until([&] { return machine.quit_seen_at().has_value(); });
    {
        ReplayRecorder recorder(path.string());
        recorder.start({});
        EXPECT_TRUE(recorder.finish(machine));
    }
    const std::string text = taken_text(path);
    const auto events = parse_script(text);
    ASSERT_EQ(events.size(), 9u) << text;
    EXPECT_EQ(events[8].action, ScriptAction::quit);
    EXPECT_EQ(events[8].time, machine::timer_hz / 4);
}

TEST(ReplayRecorder, ASessionCutShortKeepsAllButItsLastSecond) {
    const auto path = std::filesystem::temp_directory_path() / ("karomix_cut_" + std::to_string(::getpid()));
    ReplayRecorder recorder(path.string());
    recorder.start({});
    ScriptEvent key;
    key.action = ScriptAction::key_down;
    key.key = machine::HostKey::q;
    for (const machine::Counts at : {machine::timer_hz / 2, 2 * machine::timer_hz, 2 * machine::timer_hz + 5}) {
        key.time = at;
        recorder.record(key);
    }
    const std::string text = taken_text(path);  // read while the recorder still runs, as after the host was killed
    // Its lines read, but as a replay it is cut short: no checksum line.
    EXPECT_THROW(parse_script(text), ScriptError);
    std::vector<ScriptEvent> events;
    ScriptPlace place;
    // Stops at the last LF, so a line cut in the middle is not parsed. The 8 settings and the keys
    // at 0.5 s and 2 s make 10; the key 5 counts later has not reached the file.
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        if (auto event = parse_script_line(std::string_view(text).substr(at, end - at), place)) events.push_back(*event);
    }
    ASSERT_EQ(events.size(), 10u) << text;
    EXPECT_EQ(events[9].time, 2 * machine::timer_hz);
}

TEST(ReplayRecorder, AFileThatCannotBeCreatedIsABadSetting) {
    const std::pair<std::string, std::string> cases[] = {
        {"/nonexistent-folder/replay.txt", "/nonexistent-folder/replay.txt"},
        // Bytes that are no printable character are shown escaped, not sent to the terminal.
        {"/nonexistent-folder/\x1b[2J\x07.txt", "/nonexistent-folder/\\x1b[2J\\x07.txt"},
    };
    for (const auto& [path, shown_path] : cases) {
        try {
            ReplayRecorder recorder(path);
            ADD_FAILURE() << "no error";
        } catch (const SettingsError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "KAROMIX_RECORD=" + shown_path +
                          ": cannot create the file (No such file or directory); accepted values: the path of a "
                          "file that can be written");
        }
    }
}

}  // namespace
}  // namespace karomix::host
