#include "host/settings.h"

#include <charconv>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <sys/time.h>

namespace karomix::host {

namespace {

[[noreturn]] void bad_value(const char* name, std::string_view value, std::string_view accepted) {
    throw SettingsError(std::string(name) + "=" + std::string(value) + ": accepted values: " +
                        std::string(accepted));
}

std::optional<std::string_view> lookup_value(const EnvironmentLookup& lookup, const char* name) {
    const char* value = lookup(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string_view(value);
}

bool parse_switch(const char* name, std::string_view value) {
    if (value == "on") return true;
    if (value == "off") return false;
    bad_value(name, value, "on, off");
}

int parse_integer(const char* name, std::string_view value, int low, int high, std::string_view accepted) {
    int result = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), result);
    if (error != std::errc() || end != value.data() + value.size() || result < low || result > high) {
        bad_value(name, value, accepted);
    }
    return result;
}

double parse_speed(std::string_view value) {
    constexpr const char* name = "KAROMIX_SPEED";
    constexpr std::string_view accepted = "a number from 0.001 to 1000 (2 = twice as fast)";
    // Digits with at most one point: no signs, exponents, "inf" or "nan".
    bool digit_seen = false;
    int points = 0;
    for (char c : value) {
        if (c >= '0' && c <= '9') {
            digit_seen = true;
        } else if (c == '.') {
            ++points;
        } else {
            bad_value(name, value, accepted);
        }
    }
    if (!digit_seen || points > 1) bad_value(name, value, accepted);
    const double speed = std::strtod(std::string(value).c_str(), nullptr);
    if (!(speed >= 0.001 && speed <= 1000.0)) bad_value(name, value, accepted);
    return speed;
}

int two_digits(std::string_view text, std::size_t at) {
    const char a = text[at], b = text[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
    return (a - '0') * 10 + (b - '0');
}

std::int64_t parse_clock(std::string_view value) {
    constexpr const char* name = "KAROMIX_CLOCK";
    constexpr std::string_view accepted = "a time of day HH:MM:SS.hh from 00:00:00.00 to 23:59:59.99";
    if (value.size() != 11 || value[2] != ':' || value[5] != ':' || value[8] != '.') {
        bad_value(name, value, accepted);
    }
    const int hour = two_digits(value, 0), minute = two_digits(value, 3);
    const int second = two_digits(value, 6), hundredths = two_digits(value, 9);
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || hundredths < 0) {
        bad_value(name, value, accepted);
    }
    return ((hour * 60 + minute) * 60 + second) * std::int64_t{100} + hundredths;
}

}  // namespace

Settings read_settings(const EnvironmentLookup& lookup) {
    Settings settings;
    if (auto value = lookup_value(lookup, "KAROMIX_VIDEO")) {
        if (*value == "window") {
            settings.front_end = FrontEnd::window;
        } else if (*value == "headless") {
            settings.front_end = FrontEnd::headless;
        } else {
            bad_value("KAROMIX_VIDEO", *value, "window, headless");
        }
    }
    if (auto value = lookup_value(lookup, "KAROMIX_SCRIPT")) settings.script_path = *value;
    if (settings.front_end == FrontEnd::headless && settings.script_path.empty()) {
        throw SettingsError("KAROMIX_SCRIPT: required when KAROMIX_VIDEO=headless; accepted values: "
                            "the path of an input script");
    }
    if (auto value = lookup_value(lookup, "KAROMIX_CAPTURE")) settings.capture_folder = *value;
    if (auto value = lookup_value(lookup, "KAROMIX_CLOCK")) settings.clock_hundredths = parse_clock(*value);
    if (auto value = lookup_value(lookup, "KAROMIX_SPEED")) settings.speed = parse_speed(*value);
    if (auto value = lookup_value(lookup, "KAROMIX_MOUSE")) {
        settings.mouse_buttons = parse_integer("KAROMIX_MOUSE", *value, 0, 3,
                                               "a button count 0 to 3 (0 = no mouse)");
    }
    if (auto value = lookup_value(lookup, "KAROMIX_SCALE")) {
        settings.scale = parse_integer("KAROMIX_SCALE", *value, 1, 16, "a whole number from 1 to 16");
    }
    if (auto value = lookup_value(lookup, "KAROMIX_FULLSCREEN")) {
        settings.fullscreen = parse_switch("KAROMIX_FULLSCREEN", *value);
    }
    if (auto value = lookup_value(lookup, "KAROMIX_VOLUME")) {
        settings.volume = parse_integer("KAROMIX_VOLUME", *value, 0, 100, "a whole number from 0 to 100");
    }
    if (auto value = lookup_value(lookup, "KAROMIX_SPEAKER_FILTER")) {
        settings.speaker_filter = parse_switch("KAROMIX_SPEAKER_FILTER", *value);
    }
    if (auto value = lookup_value(lookup, "KAROMIX_RECORD")) settings.record_path = *value;
    return settings;
}

void prepare_capture_folder(const Settings& settings) {
    if (settings.capture_folder.empty()) return;
    std::error_code error;
    std::filesystem::create_directories(settings.capture_folder, error);
    if (error || !std::filesystem::is_directory(settings.capture_folder)) {
        throw SettingsError("KAROMIX_CAPTURE=" + settings.capture_folder + ": cannot create the folder (" +
                            (error ? error.message() : std::string("not a folder")) +
                            "); accepted values: a folder that exists or can be created");
    }
}

std::int64_t host_local_hundredths() {
    timeval now{};
    gettimeofday(&now, nullptr);
    std::tm local{};
    const std::time_t seconds = now.tv_sec;
    localtime_r(&seconds, &local);
    // A leap second (tm_sec 60) is held at :59.
    const int second = local.tm_sec > 59 ? 59 : local.tm_sec;
    return ((local.tm_hour * 60 + local.tm_min) * 60 + second) * std::int64_t{100} + now.tv_usec / 10000;
}

machine::Config machine_config(const Settings& settings, char* const* environment,
                               std::int64_t local_hundredths) {
    machine::Config config;
    config.speed = settings.speed;
    config.mouse_buttons = settings.mouse_buttons;
    config.clock_start_hundredths = settings.clock_hundredths.value_or(
        settings.front_end == FrontEnd::headless ? headless_clock_hundredths : local_hundredths);
    for (char* const* entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
        config.environment.emplace_back(*entry);
    }
    return config;
}

}  // namespace karomix::host
