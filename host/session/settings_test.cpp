/*
 * Checks how host settings are read, merged and reported, without touching the real process
 * environment or the user's own settings file. Variables come from a map wrapped as a lookup
 * function, and file text goes straight to the parser, so a case is a small literal followed by
 * the resulting fields or the error text. Settings then pass on to the machine configuration and
 * the capture folder, which have their own tests. A few tests use real files: scratch folders
 * named after the process id, and the project's readme and manual page, which are compared with
 * the list of known settings.
 */
#include "host/session/settings.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>

namespace karomix::host {
namespace {

using Environment = std::map<std::string, std::string>;

// The returned function holds a reference to the map, and the pointers it gives out point into the
// map's strings, so the map must outlive both. A temporary, as in `read_settings(lookup_in({}),
// file)`, lives until the end of that full expression, which is long enough; storing
// `lookup_in({})` in a variable would leave it dangling.
EnvironmentLookup lookup_in(const Environment& environment) {
    return [&environment](const char* name) -> const char* {
        const auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
    };
}

// Leaves the settings file argument at its empty default, so the result depends on the map alone.
Settings read_from(const Environment& environment) { return read_settings(lookup_in(environment)); }

// Turns the outcome into text so that a case can compare it with one EXPECT_EQ. Only SettingsError
// is caught; another exception type escapes and fails the test.
std::string error_of(const Environment& environment) {
    try {
        read_from(environment);
    } catch (const SettingsError& error) {
        return error.what();
    }
    // Differs from the messages the tests expect, so a bad value that was accepted shows up as a
    // readable mismatch.
    return "(no error)";
}

TEST(HostSettings, DefaultsWithNothingSet) {
    const Settings settings = read_from({});
    EXPECT_EQ(settings.front_end, FrontEnd::window);
    EXPECT_EQ(settings.capture_folder, "");
    EXPECT_FALSE(settings.clock_hundredths.has_value());
    EXPECT_EQ(settings.speed, 1.0);
    EXPECT_EQ(settings.mouse_buttons, 2);
    EXPECT_EQ(settings.scale, 0);
    EXPECT_FALSE(settings.fullscreen);
    EXPECT_EQ(settings.scaling, Scaling::sharp);
    EXPECT_FALSE(settings.stats);
    EXPECT_EQ(settings.volume, 50);
    EXPECT_FALSE(settings.speaker_filter);
}

// A value of every setting, and the same values as settings file lines.
const Environment every_variable = {
        {"KAROMIX_VIDEO", "headless"}, {"KAROMIX_SCRIPT", "run.txt"}, {"KAROMIX_CAPTURE", "out"},
        {"KAROMIX_CLOCK", "23:59:58.07"}, {"KAROMIX_SPEED", "2.5"}, {"KAROMIX_MOUSE", "0"},
        {"KAROMIX_SCALE", "3"}, {"KAROMIX_FULLSCREEN", "on"}, {"KAROMIX_VOLUME", "100"},
        {"KAROMIX_SPEAKER_FILTER", "on"}, {"KAROMIX_PRINTER", "lpt.txt"}, {"KAROMIX_SCALING", "integer"},
        {"KAROMIX_STATS", "1"},
    };
// Must be kept in step with the map above: one test reads these lines and that map and expects
// equal settings from both.
constexpr const char* every_line =
    "video = headless\nscript = run.txt\ncapture = out\nclock = 23:59:58.07\nspeed = 2.5\n"
    "mouse = 0\nscale = 3\nfullscreen = on\nvolume = 100\nspeaker_filter = on\nprinter = lpt.txt\n"
    "scaling = integer\nstats = 1\n";

TEST(HostSettings, ReadsEveryVariable) {
    const Settings settings = read_from(every_variable);
    EXPECT_EQ(settings.front_end, FrontEnd::headless);
    EXPECT_EQ(settings.script_path, "run.txt");
    EXPECT_EQ(settings.capture_folder, "out");
    // The clock is held as hundredths since midnight: 23:59:58 is 86398 seconds, so with .07 the
    // value is 8639807.
    EXPECT_EQ(settings.clock_hundredths, ((23 * 60 + 59) * 60 + 58) * 100 + 7);
    EXPECT_EQ(settings.speed, 2.5);
    EXPECT_EQ(settings.mouse_buttons, 0);
    EXPECT_EQ(settings.scale, 3);
    EXPECT_TRUE(settings.fullscreen);
    EXPECT_EQ(settings.scaling, Scaling::integer);
    EXPECT_TRUE(settings.stats);
    EXPECT_EQ(settings.volume, 100);
    EXPECT_TRUE(settings.speaker_filter);
    EXPECT_EQ(settings.printer_file, "lpt.txt");
}

// Neither empty text is an accepted value, so taking either variable as given would throw here
// instead of leaving the default speed of 1.
TEST(HostSettings, AnEmptyValueCountsAsUnset) {
    EXPECT_EQ(read_from({{"KAROMIX_SPEED", ""}, {"KAROMIX_VIDEO", ""}}).speed, 1.0);
}

// One environment and the whole message it must produce. Reading stops at the first bad value, so
// a case holds a single fault.
struct BadSetting {
    Environment environment;
    std::string message;
};

TEST(HostSettings, ABadValueNamesTheVariableAndTheAcceptedValues) {
    // Messages are compared in full, so rewording one means changing it here too. Some inputs sit
    // at the edges of the parsing: 1e3 equals the upper limit of 1000 but is refused for its
    // notation, nan must not slip through a range comparison, and 2x must not be read as 2.
    // Headless without a script names the variable that is absent, not the one that was given. In
    // the last case the backslash itself is doubled, so a typed backslash cannot be mistaken for
    // an escape in the message.
    const BadSetting cases[] = {
        {{{"KAROMIX_VIDEO", "tv"}}, "KAROMIX_VIDEO=tv: accepted values: window, headless"},
        {{{"KAROMIX_SCALING", "smooth"}}, "KAROMIX_SCALING=smooth: accepted values: sharp, integer, nearest"},
        {{{"KAROMIX_VIDEO", "headless"}},
         "KAROMIX_SCRIPT: required when KAROMIX_VIDEO=headless; accepted values: the path of an input script"},
        {{{"KAROMIX_CLOCK", "24:00:00.00"}},
         "KAROMIX_CLOCK=24:00:00.00: accepted values: a time of day HH:MM:SS.hh from 00:00:00.00 to 23:59:59.99"},
        {{{"KAROMIX_CLOCK", "12:00:00"}},
         "KAROMIX_CLOCK=12:00:00: accepted values: a time of day HH:MM:SS.hh from 00:00:00.00 to 23:59:59.99"},
        {{{"KAROMIX_CLOCK", "12:60:00.00"}},
         "KAROMIX_CLOCK=12:60:00.00: accepted values: a time of day HH:MM:SS.hh from 00:00:00.00 to 23:59:59.99"},
        {{{"KAROMIX_CLOCK", "1a:00:00.00"}},
         "KAROMIX_CLOCK=1a:00:00.00: accepted values: a time of day HH:MM:SS.hh from 00:00:00.00 to 23:59:59.99"},
        {{{"KAROMIX_SPEED", "0"}}, "KAROMIX_SPEED=0: accepted values: a number from 0.001 to 1000 (2 = twice as fast)"},
        {{{"KAROMIX_SPEED", "-1"}}, "KAROMIX_SPEED=-1: accepted values: a number from 0.001 to 1000 (2 = twice as fast)"},
        {{{"KAROMIX_SPEED", "nan"}}, "KAROMIX_SPEED=nan: accepted values: a number from 0.001 to 1000 (2 = twice as fast)"},
        {{{"KAROMIX_SPEED", "1e3"}}, "KAROMIX_SPEED=1e3: accepted values: a number from 0.001 to 1000 (2 = twice as fast)"},
        {{{"KAROMIX_SPEED", "1.2.3"}}, "KAROMIX_SPEED=1.2.3: accepted values: a number from 0.001 to 1000 (2 = twice as fast)"},
        {{{"KAROMIX_MOUSE", "4"}}, "KAROMIX_MOUSE=4: accepted values: a button count 0 to 3 (0 = no mouse)"},
        {{{"KAROMIX_MOUSE", "two"}}, "KAROMIX_MOUSE=two: accepted values: a button count 0 to 3 (0 = no mouse)"},
        {{{"KAROMIX_SCALE", "0"}}, "KAROMIX_SCALE=0: accepted values: a whole number from 1 to 16"},
        {{{"KAROMIX_SCALE", "2x"}}, "KAROMIX_SCALE=2x: accepted values: a whole number from 1 to 16"},
        {{{"KAROMIX_FULLSCREEN", "yes"}}, "KAROMIX_FULLSCREEN=yes: accepted values: on, off"},
        {{{"KAROMIX_VOLUME", "101"}}, "KAROMIX_VOLUME=101: accepted values: a whole number from 0 to 100"},
        {{{"KAROMIX_VOLUME", "-5"}}, "KAROMIX_VOLUME=-5: accepted values: a whole number from 0 to 100"},
        {{{"KAROMIX_SPEAKER_FILTER", "1"}}, "KAROMIX_SPEAKER_FILTER=1: accepted values: on, off"},
        // Bytes that are no printable character are shown escaped, not sent to the terminal.
        {{{"KAROMIX_VOLUME", "\x1b[2J\x07"}},
         "KAROMIX_VOLUME=\\x1b[2J\\x07: accepted values: a whole number from 0 to 100"},
        {{{"KAROMIX_VIDEO", "w\\n\xc3\xa9"}}, "KAROMIX_VIDEO=w\\\\n\\xc3\\xa9: accepted values: window, headless"},
    };
    for (const auto& c : cases) {
        // Adds the expected message to a failure, which tells which row of the table went wrong.
        SCOPED_TRACE(c.message);
        EXPECT_EQ(error_of(c.environment), c.message);
    }
}

TEST(HostSettings, ClockAcceptsTheDayEdges) {
    EXPECT_EQ(read_from({{"KAROMIX_CLOCK", "00:00:00.00"}}).clock_hundredths, 0);
    // The last accepted instant is one hundredth short of a full day: 8640000 - 1 = 8639999.
    EXPECT_EQ(read_from({{"KAROMIX_CLOCK", "23:59:59.99"}}).clock_hundredths, 24 * 3600 * 100 - 1);
}

// The start clock has three sources, tried here in rising priority. In window mode with no clock
// set, the local time passed in (4321) is used; headless ignores it for the fixed noon value, 12 *
// 3600 * 100 = 4320000; an explicit clock (99) wins even when headless.
TEST(HostSettings, MachineConfigTakesSpeedMouseClockAndEnvironment) {
    Settings settings;
    settings.speed = 3;
    settings.mouse_buttons = 0;
    // Writable arrays, because the list has the shape of the host's `environ`, whose entries are
    // `char*`, and a string literal does not convert to that.
    char first[] = "COMSPEC=C:\\COMMAND.COM";
    char second[] = "PATH=C:\\";
    // The null entry ends the list; no length is passed, so without it the copy would run past the
    // array.
    char* environment[] = {first, second, nullptr};

    machine::Config window = machine_config(settings, environment, 4321);
    EXPECT_EQ(window.speed, 3);
    EXPECT_EQ(window.mouse_buttons, 0);
    EXPECT_EQ(window.clock_start_hundredths, 4321);
    EXPECT_EQ(window.environment, (std::vector<std::string>{"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\"}));
    // `printer_file` is still empty at this point, so this is the machine's own default name.
    EXPECT_EQ(window.printer_path, "printer.txt");
    settings.printer_file = "lpt1.txt";
    EXPECT_EQ(machine_config(settings, environment, 4321).printer_path, "lpt1.txt");

    settings.front_end = FrontEnd::headless;
    EXPECT_EQ(machine_config(settings, environment, 4321).clock_start_hundredths, headless_clock_hundredths);
    settings.clock_hundredths = 99;
    EXPECT_EQ(machine_config(settings, environment, 4321).clock_start_hundredths, 99);
}

TEST(HostSettings, CaptureFolderIsCreatedOrRefused) {
    // The process id keeps test processes running at the same time out of each other's folders.
    const auto base = std::filesystem::temp_directory_path() / ("karomix_settings_" + std::to_string(::getpid()));
    // Clears what an earlier run with the same process id may have left, so that the folder really
    // has to be created.
    std::filesystem::remove_all(base);
    Settings settings;
    // Two levels that do not exist yet, so the parents have to be created along with the folder
    // itself.
    settings.capture_folder = (base / "a" / "b").string();
    prepare_capture_folder(settings);
    EXPECT_TRUE(std::filesystem::is_directory(settings.capture_folder));

    // Normally does nothing, as the step above already made the base; an existing folder is not an
    // error for this call.
    std::filesystem::create_directories(base);
    { std::FILE* file = std::fopen((base / "plain").c_str(), "w"); std::fclose(file); }
    // The path now exists but is no folder, so it can be neither used nor created.
    settings.capture_folder = (base / "plain").string();
    try {
        prepare_capture_folder(settings);
        // Reached only when nothing was thrown; without it the test would pass silently in that
        // case.
        ADD_FAILURE() << "a plain file was taken as the capture folder";
    } catch (const SettingsError& error) {
        // Searching backwards from position 0 can match only at 0, so this is a starts-with test.
        // The text after the prefix is left open. The settings were filled in by hand and have no
        // recorded origin, hence the VARIABLE=value form.
        EXPECT_EQ(std::string(error.what()).rfind("KAROMIX_CAPTURE=" + settings.capture_folder + ": cannot create", 0), 0u)
            << error.what();
    }
    std::filesystem::remove_all(base);
}

// The settings file: its text, where it is, and how it meets the environment.

SettingsFile file_of(const std::string& text) { return parse_settings_file(text, "/home/p/karomix.conf"); }

// Runs both stages, parsing the lines and then checking the values, and returns the message of
// whichever throws first. Cases can therefore mix malformed lines with well-formed lines whose
// value is refused.
std::string file_error_of(const std::string& text, const Environment& environment = {}) {
    try {
        const SettingsFile file = file_of(text);
        read_settings(lookup_in(environment), file);
    } catch (const SettingsError& error) {
        return error.what();
    }
    return "(no error)";
}

// The text packs in the awkward forms: a carriage return before the newline, blanks and tabs
// around names and values, a comment after a blank, a `#` and a second `=` inside a value, and a
// last line with no newline. A name with nothing after its `=` still yields a line, with an empty
// value.
TEST(SettingsFile, TakesNameValueLinesAndSkipsCommentsAndBlanks) {
    const SettingsFile file = file_of(
        "# quiet, and a bigger window\n"
        "\n"
        "volume = 30\r\n"
        "   scale=3   \n"
        "\t# speed = 9\n"
        "printer = out#1=lpt.txt # a comment after a blank\n"
        "clock =\t# none\n"
        "speed\t=\t2");
    // Fatal on purpose: the loop below indexes the two expected arrays by the number of parsed
    // lines, so a surplus line would read past their ends.
    ASSERT_EQ(file.lines.size(), 5u);
    const std::pair<std::string, std::string> expected[] = {
        {"volume", "30"}, {"scale", "3"}, {"printer", "out#1=lpt.txt"}, {"clock", ""}, {"speed", "2"}};
    const int lines[] = {3, 4, 6, 7, 8};
    for (std::size_t i = 0; i < file.lines.size(); ++i) {
        EXPECT_EQ(file.lines[i].name, expected[i].first);
        EXPECT_EQ(file.lines[i].value, expected[i].second);
        EXPECT_EQ(file.lines[i].line, lines[i]);
    }
    EXPECT_EQ(file.path, "/home/p/karomix.conf");
    EXPECT_TRUE(file_of("").lines.empty());
    EXPECT_TRUE(file_of("\n\n#\n").lines.empty());
    // A byte-order mark that an editor saved at the start of the file.
    const SettingsFile marked = file_of("\xEF\xBB\xBFvolume = 30\n");
    ASSERT_EQ(marked.lines.size(), 1u);
    EXPECT_EQ(marked.lines[0].name, "volume");
    // The skipped mark does not shift the line count.
    EXPECT_EQ(marked.lines[0].line, 1);
}

// Compares the two routes with each other instead of with literals; the values themselves are
// pinned by the test that reads every variable.
TEST(SettingsFile, EveryNameReachesTheSameSettingAsItsVariable) {
    const SettingsFile file = file_of(every_line);
    const Settings from_file = read_settings(lookup_in({}), file);
    const Settings from_environment = read_from(every_variable);
    EXPECT_EQ(from_file.front_end, from_environment.front_end);
    EXPECT_EQ(from_file.script_path, from_environment.script_path);
    EXPECT_EQ(from_file.capture_folder, from_environment.capture_folder);
    EXPECT_EQ(from_file.clock_hundredths, from_environment.clock_hundredths);
    EXPECT_EQ(from_file.speed, from_environment.speed);
    EXPECT_EQ(from_file.mouse_buttons, from_environment.mouse_buttons);
    EXPECT_EQ(from_file.scale, from_environment.scale);
    EXPECT_EQ(from_file.fullscreen, from_environment.fullscreen);
    EXPECT_EQ(from_file.volume, from_environment.volume);
    EXPECT_EQ(from_file.speaker_filter, from_environment.speaker_filter);
    EXPECT_EQ(from_file.printer_file, from_environment.printer_file);
}

TEST(SettingsFile, AVariableOverridesItsLine) {
    const SettingsFile file = file_of("volume = 30\nscale = 3\nmouse = 1\n");
    // Covers the three ways the sources meet: volume is in both and the variable wins, scale is
    // only in the file, and mouse has a variable that is empty.
    const Environment environment = {{"KAROMIX_VOLUME", "70"}, {"KAROMIX_MOUSE", ""}};
    const Settings settings = read_settings(lookup_in(environment), file);
    EXPECT_EQ(settings.volume, 70);
    EXPECT_EQ(settings.scale, 3);
    EXPECT_EQ(settings.mouse_buttons, 1) << "an empty variable leaves the line in force";
}

TEST(SettingsFile, ABadLineNamesTheFileAndTheLine) {
    using namespace std::string_literals;
    const std::pair<std::string, std::string> cases[] = {
        {"volume = 30\nloud\n", "/home/p/karomix.conf:2: expected a line `name = value`, a `#` comment or nothing"},
        {" = 3\n", "/home/p/karomix.conf:1: expected a line `name = value`, a `#` comment or nothing"},
        {"\n\nVOLUME = 3\n",
         "/home/p/karomix.conf:3: unknown setting \"VOLUME\"; known settings: video, script, capture, clock, "
         "speed, mouse, scale, fullscreen, scaling, stats, volume, speaker_filter, printer, record"},
        {"karomix_volume = 3\n",
         "/home/p/karomix.conf:1: unknown setting \"karomix_volume\"; known settings: video, script, capture, "
         "clock, speed, mouse, scale, fullscreen, scaling, stats, volume, speaker_filter, printer, record"},
        {"scale = 2\n# more\nscale = 3\n", "/home/p/karomix.conf:3: scale: already set on line 1"},
        {"\nvolume = 101\n", "/home/p/karomix.conf:2: volume = 101: accepted values: a whole number from 0 to 100"},
        {"video = headless\n",
         "/home/p/karomix.conf:1: video = headless: needs an input script; accepted values: a line `script = FILE` "
         "or KAROMIX_SCRIPT=FILE"},
        {"vol\rume = 3\n",
         "/home/p/karomix.conf:1: unknown setting \"vol\\x0dume\"; known settings: video, script, capture, clock, "
         "speed, mouse, scale, fullscreen, scaling, stats, volume, speaker_filter, printer, record"},
        {"volume = 30\n\xEF\xBB\xBFscale = 2\n",
         "/home/p/karomix.conf:2: unknown setting \"\\xef\\xbb\\xbfscale\"; known settings: video, script, capture, "
         "clock, speed, mouse, scale, fullscreen, scaling, stats, volume, speaker_filter, printer, record"},
        {"scale = 2\x1b[1m\0\n"s, "/home/p/karomix.conf:1: scale = 2\\x1b[1m\\x00: accepted values: a whole number "
                                    "from 1 to 16"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(file_error_of(text), message);
    }
    // A bad line is an error even where a variable overrides it.
    EXPECT_EQ(file_error_of("mouse = 7\n", {{"KAROMIX_MOUSE", "1"}}),
              "/home/p/karomix.conf:1: mouse = 7: accepted values: a button count 0 to 3 (0 = no mouse)");
}

// The capture folder and the replay file are used after the settings are read;
// a message about them names where they were given, as for any other setting.
TEST(SettingsFile, APathSettingIsNamedByItsLineOrItsVariable) {
    const SettingsFile file = file_of("record = run.txt\n\ncapture = /proc/no-such-folder\n");
    Settings settings = read_settings(lookup_in({}), file);
    // The origin keeps the path, line number and text from the file, so a failure long after
    // reading can still point to the line.
    EXPECT_EQ(origin_of(settings, "KAROMIX_RECORD", settings.record_path), "/home/p/karomix.conf:1: record = run.txt");
    // Printer was given in neither place, so the name is built from the arguments. The newline is
    // escaped, which keeps the message on one line.
    EXPECT_EQ(origin_of(settings, "KAROMIX_PRINTER", "lpt\n.txt"), "KAROMIX_PRINTER=lpt\\x0a.txt");
    // The kernel refuses new folders under /proc even to root, so this fails whichever user runs
    // the tests.
    try {
        prepare_capture_folder(settings);
        ADD_FAILURE() << "a folder under /proc was made";
    } catch (const SettingsError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("/home/p/karomix.conf:3: capture = /proc/no-such-folder: cannot "
                                                  "create the folder (", 0),
                  0u)
            << error.what();
    }
    // An overriding variable must replace the recorded origin along with the value, or messages
    // would blame a line that is not in force.
    settings = read_settings(lookup_in({{"KAROMIX_RECORD", "other.txt"}}), file);
    EXPECT_EQ(origin_of(settings, "KAROMIX_RECORD", settings.record_path), "KAROMIX_RECORD=other.txt");
}

TEST(SettingsFile, LivesInTheConfigFolder) {
    // The third case has a relative XDG_CONFIG_HOME, which falls back to HOME. With neither
    // variable set the path is empty, which read_settings_file takes as no file.
    const std::pair<Environment, std::string> cases[] = {
        {{{"HOME", "/home/p"}}, "/home/p/.config/karomix/karomix.conf"},
        {{{"HOME", "/home/p"}, {"XDG_CONFIG_HOME", "/cfg"}}, "/cfg/karomix/karomix.conf"},
        {{{"HOME", "/home/p"}, {"XDG_CONFIG_HOME", "cfg"}}, "/home/p/.config/karomix/karomix.conf"},
        {{{"XDG_CONFIG_HOME", "/cfg"}}, "/cfg/karomix/karomix.conf"},
        {{}, ""},
    };
    for (const auto& [environment, path] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(settings_file_path(lookup_in(environment)), path);
    }
}

TEST(SettingsFile, AMissingFileHasNoLinesAndAnUnreadableOneIsAnError) {
    const auto base = std::filesystem::temp_directory_path() / ("karomix_conf_" + std::to_string(::getpid()));
    std::filesystem::remove_all(base);
    // A folder in place of the file gives a path that exists but cannot be read. Removing read
    // permission would not do for this, since root can read such a file anyway.
    std::filesystem::create_directories(base / "folder.conf");
    // Not even the parent folder exists here, which still counts as a missing file and not as a
    // failure.
    EXPECT_TRUE(read_settings_file((base / "none" / "karomix.conf").string()).lines.empty());
    EXPECT_TRUE(read_settings_file("").lines.empty());
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // it is read back.
    std::ofstream(base / "karomix.conf") << "volume = 5\n";
    const SettingsFile file = read_settings_file((base / "karomix.conf").string());
    ASSERT_EQ(file.lines.size(), 1u);
    EXPECT_EQ(file.lines[0].value, "5");
    try {
        read_settings_file((base / "folder.conf").string());
        ADD_FAILURE() << "a folder was read as the settings file";
    } catch (const SettingsError& error) {
        EXPECT_EQ(std::string(error.what()).rfind((base / "folder.conf").string() + ": cannot read the settings file", 0), 0u)
            << error.what();
    }
    std::filesystem::remove_all(base);
}

// Reads a whole file below the source folder, whose path the build supplies as a macro. A file
// that cannot be opened gives an empty string and no error, so callers have to check that they got
// something.
std::string source_text(const char* name) {
    std::ifstream in(std::filesystem::path(KAROMIX_SOURCE_DIR) / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Driven by the program's own list of settings, so a new one fails here until both documents
// describe it.
TEST(SettingsDocumentation, EverySettingIsInTheReadmeAndTheManualPage) {
    const auto text_of = source_text;
    const std::string readme = text_of("README.md");
    const std::string manual = text_of("dist/karomix.6.in");
    // Stops at once on an unread file; otherwise each setting would be reported as undocumented.
    ASSERT_FALSE(readme.empty());
    ASSERT_FALSE(manual.empty());
    for (std::string_view variable : setting_variables()) {
        // Derives the file's name from the variable: KAROMIX_VOLUME loses its prefix and becomes
        // volume.
        std::string name(variable.substr(std::string_view("KAROMIX_").size()));
        // The inner cast is needed because std::tolower is undefined for negative values, which a
        // plain char may hold.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Looks for the variable as a complete table cell, so a mention in running text does not
        // count.
        EXPECT_NE(readme.find("| `" + std::string(variable) + "` |"), std::string::npos) << variable;
        // In the manual page the name must open a .BI or .BR macro line. The blank after it stops
        // a longer name from matching: speaker would not be found in speaker_filter.
        EXPECT_TRUE(manual.find("\n.BI " + name + " ") != std::string::npos ||
                    manual.find("\n.BR " + name + " ") != std::string::npos)
            << name;
    }
}

// The manual page's example settings file is "a quiet game full screen".
TEST(SettingsDocumentation, TheManualPagesExampleFileIsAQuietGameFullScreen) {
    const std::string manual = source_text("dist/karomix.6.in");
    // This line of the example is itself a `#` comment, so it can stay in the text handed to the
    // parser.
    const std::string heading = "# ~/.config/karomix/karomix.conf\n";
    const std::size_t start = manual.find(heading);
    ASSERT_NE(start, std::string::npos);
    // The search begins at the heading, so it finds the request that closes this example and not
    // one that closes an earlier block.
    const std::size_t end = manual.find("\n.fi", start);
    ASSERT_NE(end, std::string::npos);
    // An unknown name or a refused value in the example throws here and fails the test, so the
    // documented file has to be a valid one.
    const Settings settings = read_settings(lookup_in({}), parse_settings_file(manual.substr(start, end - start), "m"));
    // Quiet is measured against the current default, not a fixed number, so lowering the default
    // to the example's volume or below would fail this.
    EXPECT_LT(settings.volume, Settings{}.volume);
    EXPECT_TRUE(settings.fullscreen);
}

}  // namespace
}  // namespace karomix::host
