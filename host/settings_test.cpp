#include "host/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

namespace karomix::host {
namespace {

using Environment = std::map<std::string, std::string>;

Settings read_from(const Environment& environment) {
    return read_settings([&environment](const char* name) -> const char* {
        const auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
    });
}

std::string error_of(const Environment& environment) {
    try {
        read_from(environment);
    } catch (const SettingsError& error) {
        return error.what();
    }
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

TEST(HostSettings, ReadsEveryVariable) {
    const Settings settings = read_from({
        {"KAROMIX_VIDEO", "headless"}, {"KAROMIX_SCRIPT", "run.txt"}, {"KAROMIX_CAPTURE", "out"},
        {"KAROMIX_CLOCK", "23:59:58.07"}, {"KAROMIX_SPEED", "2.5"}, {"KAROMIX_MOUSE", "0"},
        {"KAROMIX_SCALE", "3"}, {"KAROMIX_FULLSCREEN", "on"}, {"KAROMIX_VOLUME", "100"},
        {"KAROMIX_SPEAKER_FILTER", "on"}, {"KAROMIX_SCALING", "integer"}, {"KAROMIX_STATS", "1"},
    });
    EXPECT_EQ(settings.front_end, FrontEnd::headless);
    EXPECT_EQ(settings.script_path, "run.txt");
    EXPECT_EQ(settings.capture_folder, "out");
    EXPECT_EQ(settings.clock_hundredths, ((23 * 60 + 59) * 60 + 58) * 100 + 7);
    EXPECT_EQ(settings.speed, 2.5);
    EXPECT_EQ(settings.mouse_buttons, 0);
    EXPECT_EQ(settings.scale, 3);
    EXPECT_TRUE(settings.fullscreen);
    EXPECT_EQ(settings.scaling, Scaling::integer);
    EXPECT_TRUE(settings.stats);
    EXPECT_EQ(settings.volume, 100);
    EXPECT_TRUE(settings.speaker_filter);
}

TEST(HostSettings, AnEmptyValueCountsAsUnset) {
    EXPECT_EQ(read_from({{"KAROMIX_SPEED", ""}, {"KAROMIX_VIDEO", ""}}).speed, 1.0);
}

struct BadSetting {
    Environment environment;
    std::string message;
};

TEST(HostSettings, ABadValueNamesTheVariableAndTheAcceptedValues) {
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(error_of(c.environment), c.message);
    }
}

TEST(HostSettings, ClockAcceptsTheDayEdges) {
    EXPECT_EQ(read_from({{"KAROMIX_CLOCK", "00:00:00.00"}}).clock_hundredths, 0);
    EXPECT_EQ(read_from({{"KAROMIX_CLOCK", "23:59:59.99"}}).clock_hundredths, 24 * 3600 * 100 - 1);
}

TEST(HostSettings, MachineConfigTakesSpeedMouseClockAndEnvironment) {
    Settings settings;
    settings.speed = 3;
    settings.mouse_buttons = 0;
    char first[] = "COMSPEC=C:\\COMMAND.COM";
    char second[] = "PATH=C:\\";
    char* environment[] = {first, second, nullptr};

    machine::Config window = machine_config(settings, environment, 4321);
    EXPECT_EQ(window.speed, 3);
    EXPECT_EQ(window.mouse_buttons, 0);
    EXPECT_EQ(window.clock_start_hundredths, 4321);
    EXPECT_EQ(window.environment, (std::vector<std::string>{"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\"}));

    settings.front_end = FrontEnd::headless;
    EXPECT_EQ(machine_config(settings, environment, 4321).clock_start_hundredths, headless_clock_hundredths);
    settings.clock_hundredths = 99;
    EXPECT_EQ(machine_config(settings, environment, 4321).clock_start_hundredths, 99);
}

TEST(HostSettings, CaptureFolderIsCreatedOrRefused) {
    const auto base = std::filesystem::temp_directory_path() / ("karomix_settings_" + std::to_string(::getpid()));
    std::filesystem::remove_all(base);
    Settings settings;
    settings.capture_folder = (base / "a" / "b").string();
    prepare_capture_folder(settings);
    EXPECT_TRUE(std::filesystem::is_directory(settings.capture_folder));

    std::filesystem::create_directories(base);
    { std::FILE* file = std::fopen((base / "plain").c_str(), "w"); std::fclose(file); }
    settings.capture_folder = (base / "plain").string();
    try {
        prepare_capture_folder(settings);
        ADD_FAILURE() << "a plain file was taken as the capture folder";
    } catch (const SettingsError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("KAROMIX_CAPTURE=" + settings.capture_folder + ": cannot create", 0), 0u)
            << error.what();
    }
    std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace karomix::host
