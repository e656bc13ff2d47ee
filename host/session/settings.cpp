/*
 * Gathers the program's settings from an optional file and from environment variables, and turns
 * them into a machine configuration. One table drives both sources: each row pairs a variable with
 * the function that checks a value and stores it. parse_settings_file checks only the form and the
 * names of the lines; read_settings then applies the file's values first and the variables second,
 * so a variable overrides the file. Alongside each value it keeps the text of where it came from,
 * which later errors quote. Bad input ends in a SettingsError that names its source and, for a bad
 * value, what is accepted.
 */
#include "host/session/settings.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include "host/session/shown_text.h"

namespace karomix::host {

namespace {

// A value a setting does not take; `accepted` says what it takes.
struct Rejected {
    // Only a view, so it has to refer to a string literal: the parser that threw has already
    // returned when read_settings reads it.
    std::string_view accepted;
};

// The parsers know neither the setting's name nor its source, so they throw just the accepted
// values and read_settings adds the rest. Being noreturn lets a parser end with this call instead
// of a return.
[[noreturn]] void reject(std::string_view accepted) { throw Rejected{accepted}; }

bool parse_switch(std::string_view value) {
    if (value == "on") return true;
    if (value == "off") return false;
    reject("on, off");
}

// Takes a whole number in low..high, both included. A leading minus is parsed and then fails the
// range check where low is 0 or more; a leading plus is not accepted by from_chars.
int parse_integer(std::string_view value, int low, int high, std::string_view accepted) {
    int result = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), result);
    // from_chars stops at the first character it cannot use and still reports success, so "3.5"
    // would pass as 3 without the test on `end`. An empty value or one too large for an int comes
    // back as an error.
    if (error != std::errc() || end != value.data() + value.size() || result < low || result > high) {
        reject(accepted);
    }
    return result;
}

FrontEnd parse_front_end(std::string_view value) {
    if (value == "window") return FrontEnd::window;
    if (value == "headless") return FrontEnd::headless;
    reject("window, headless");
}

double parse_speed(std::string_view value) {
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
            reject(accepted);
        }
    }
    // Refuses a lone "." and "1.2.3", while ".5" and "5." go on to strtod.
    if (!digit_seen || points > 1) reject(accepted);
    // strtod needs a terminated string, which a string_view does not promise, hence the copy.
    const double speed = std::strtod(std::string(value).c_str(), nullptr);
    // Written as a negated range so that whatever does not compare as inside it is refused. "0"
    // gets past the character check and is stopped here.
    if (!(speed >= 0.001 && speed <= 1000.0)) reject(accepted);
    return speed;
}

Scaling parse_scaling(std::string_view value) {
    if (value == "sharp") return Scaling::sharp;
    if (value == "integer") return Scaling::integer;
    if (value == "nearest") return Scaling::nearest;
    reject("sharp, integer, nearest");
}

// Reads the two digits at `at`, or gives -1 if either is not a digit. The caller must make sure
// that both positions exist.
int two_digits(std::string_view text, std::size_t at) {
    const char a = text[at], b = text[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
    return (a - '0') * 10 + (b - '0');
}

// Turns a time of day into hundredths of a second since midnight. 12:34:56.78 gives ((12 * 60 +
// 34) * 60 + 56) * 100 + 78 = 4,529,678.
std::int64_t parse_clock(std::string_view value) {
    constexpr std::string_view accepted = "a time of day HH:MM:SS.hh from 00:00:00.00 to 23:59:59.99";
    // The length is tested first, which makes the fixed positions here and in two_digits valid to
    // read.
    if (value.size() != 11 || value[2] != ':' || value[5] != ':' || value[8] != '.') reject(accepted);
    const int hour = two_digits(value, 0), minute = two_digits(value, 3);
    const int second = two_digits(value, 6), hundredths = two_digits(value, 9);
    // two_digits marks a bad pair with -1, so each part needs its lower test. The hundredths need
    // no upper one, as two digits cannot exceed 99.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || hundredths < 0) {
        reject(accepted);
    }
    return ((hour * 60 + minute) * 60 + second) * std::int64_t{100} + hundredths;
}

// Every setting, once: its variable and how a value is taken into Settings.
// The settings file names each by the variable without the prefix, in lower case.
struct Setting {
    // Must start with variable_prefix, because file_name_of cuts off that many characters without
    // looking at them.
    std::string_view variable;
    // A plain function pointer, so the lambdas in the table cannot capture anything. It throws
    // Rejected for a value it does not take.
    void (*take)(Settings& settings, std::string_view value);
};

constexpr std::string_view variable_prefix = "KAROMIX_";

// A row added here is at once known to the file, the environment, the list in the error message
// and setting_variables. Variables are applied in this order, so with several bad ones the first
// in the table is reported.
constexpr Setting settings_table[] = {
    {"KAROMIX_VIDEO", [](Settings& s, std::string_view v) { s.front_end = parse_front_end(v); }},
    {"KAROMIX_SCRIPT", [](Settings& s, std::string_view v) { s.script_path = v; }},
    {"KAROMIX_CAPTURE", [](Settings& s, std::string_view v) { s.capture_folder = v; }},
    {"KAROMIX_CLOCK", [](Settings& s, std::string_view v) { s.clock_hundredths = parse_clock(v); }},
    {"KAROMIX_SPEED", [](Settings& s, std::string_view v) { s.speed = parse_speed(v); }},
    {"KAROMIX_MOUSE",
     [](Settings& s, std::string_view v) {
         s.mouse_buttons = parse_integer(v, 0, 3, "a button count 0 to 3 (0 = no mouse)");
     }},
    {"KAROMIX_SCALE",
     [](Settings& s, std::string_view v) { s.scale = parse_integer(v, 1, 16, "a whole number from 1 to 16"); }},
    {"KAROMIX_FULLSCREEN", [](Settings& s, std::string_view v) { s.fullscreen = parse_switch(v); }},
    {"KAROMIX_SCALING", [](Settings& s, std::string_view v) { s.scaling = parse_scaling(v); }},
    {"KAROMIX_STATS",
     [](Settings& s, std::string_view v) {
         s.stats = parse_integer(v, 0, 1, "1 (report the window's costs at exit), 0") == 1;
     }},
    {"KAROMIX_VOLUME",
     [](Settings& s, std::string_view v) { s.volume = parse_integer(v, 0, 100, "a whole number from 0 to 100"); }},
    {"KAROMIX_SPEAKER_FILTER", [](Settings& s, std::string_view v) { s.speaker_filter = parse_switch(v); }},
    {"KAROMIX_PRINTER", [](Settings& s, std::string_view v) { s.printer_file = v; }},
    {"KAROMIX_RECORD", [](Settings& s, std::string_view v) { s.record_path = v; }},
};

std::string file_name_of(const Setting& setting) {
    std::string name(setting.variable.substr(variable_prefix.size()));
    // KAROMIX_SPEAKER_FILTER becomes speaker_filter. The cast to unsigned char is needed because
    // tolower is undefined for negative values other than EOF.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// Matches exactly, so "Volume" is not found. The result points into the constant table and stays
// valid; it is null for an unknown name.
const Setting* setting_named_in_file(std::string_view name) {
    for (const Setting& setting : settings_table) {
        if (file_name_of(setting) == name) return &setting;
    }
    return nullptr;
}

std::string known_file_names() {
    std::string names;
    for (const Setting& setting : settings_table) {
        if (!names.empty()) names += ", ";
        names += file_name_of(setting);
    }
    return names;
}

std::string_view trimmed(std::string_view text) {
    // The CR is among the blanks, which is what makes files with CR LF line ends work.
    constexpr std::string_view blanks = " \t\r\v\f";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string place(const std::string& path, int line) { return shown(path) + ":" + std::to_string(line) + ": "; }

// The line without its comment: from a `#` that starts it or follows a blank.
std::string_view without_comment(std::string_view line) {
    // "a#b" stays whole, so a path may contain a `#`, while "80 # loud" is cut to "80 ". The blank
    // left over is trimmed by the caller.
    for (std::size_t at = line.find('#'); at != std::string_view::npos; at = line.find('#', at + 1)) {
        if (at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t') return line.substr(0, at);
    }
    return line;
}

}  // namespace

// Splits the text into name and value pairs with their line numbers. Values are not judged here,
// so a file with a bad value passes and fails only in read_settings.
SettingsFile parse_settings_file(std::string_view text, std::string path) {
    SettingsFile file;
    file.path = std::move(path);
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    // Left in place, the mark would become part of the first line, whose name would then be
    // unknown.
    if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
    int number = 0;
    for (std::size_t start = 0; start < text.size();) {
        ++number;
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = trimmed(without_comment(text.substr(start, end - start)));
        // Moved on before the checks, since the `continue` for an empty line would otherwise read
        // the same line forever.
        start = end + 1;
        if (line.empty()) continue;
        // Only the first `=` splits the line, so a value may contain more of them. Without one,
        // `equals` is npos and the name becomes the whole line, which the next test refuses.
        const std::size_t equals = line.find('=');
        const std::string_view name = trimmed(line.substr(0, equals));
        if (equals == std::string_view::npos || name.empty()) {
            throw SettingsError(place(file.path, number) + "expected a line `name = value`, a `#` comment or nothing");
        }
        if (setting_named_in_file(name) == nullptr) {
            throw SettingsError(place(file.path, number) + "unknown setting \"" + shown(name) +
                                "\"; known settings: " + known_file_names());
        }
        // A name may appear once, even if the earlier line gave it no value. The message points
        // back to that line.
        for (const SettingsFileLine& earlier : file.lines) {
            if (earlier.name == name) {
                throw SettingsError(place(file.path, number) + std::string(name) + ": already set on line " +
                                    std::to_string(earlier.line));
            }
        }
        file.lines.push_back({std::string(name), std::string(trimmed(line.substr(equals + 1))), number});
    }
    return file;
}

// Prefers XDG_CONFIG_HOME, but only as an absolute path; an empty or relative one is passed over
// in favour of HOME. With neither, the path is empty and read_settings_file takes that as no
// settings.
std::string settings_file_path(const EnvironmentLookup& lookup) {
    constexpr std::string_view below_config = "/karomix/karomix.conf";
    const char* config = lookup("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') return config + std::string(below_config);
    const char* home = lookup("HOME");
    if (home != nullptr && home[0] != '\0') return home + std::string("/.config") + std::string(below_config);
    return {};
}

SettingsFile read_settings_file(const std::string& path) {
    if (path.empty()) return {};
    // Takes the error number as an argument because errno may have changed by the time the message
    // is built.
    const auto unreadable = [&path](int reason) {
        return SettingsError(shown(path) + ": cannot read the settings file (" + std::strerror(reason) + ")");
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // No file, or no folder it could be in: no settings.
        if (errno == ENOENT || errno == ENOTDIR) return {path, {}};
        throw unreadable(errno);
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            // Saved before close, which can overwrite errno. A read interrupted by a signal
            // (EINTR) takes none of the branches and is simply tried again.
            const int reason = errno;  // a folder opens, and fails here with EISDIR
            ::close(fd);
            throw unreadable(reason);
        }
    }
    ::close(fd);
    return parse_settings_file(text, path);
}

// Settings not named in either source keep the defaults of Settings. The first value that is
// refused ends the whole reading, so no half-filled result gets out.
Settings read_settings(const EnvironmentLookup& lookup, const SettingsFile& file) {
    Settings settings;
    for (const SettingsFileLine& line : file.lines) {
        // An empty value counts as not set, just like an empty variable below, and leaves the
        // default alone.
        if (line.value.empty()) continue;
        const Setting* setting = setting_named_in_file(line.name);
        // parse_settings_file has refused unknown names already, but a SettingsFile can also be
        // put together by other code, and the pointer is used below.
        if (setting == nullptr) {
            throw SettingsError(place(file.path, line.line) + "unknown setting \"" + shown(line.name) + "\"");
        }
        // Built before the value is taken, so an error and the stored origin show the same text,
        // such as "karomix.conf:3: volume = 80".
        const std::string origin = place(file.path, line.line) + line.name + " = " + shown(line.value);
        try {
            setting->take(settings, line.value);
        } catch (const Rejected& rejected) {
            throw SettingsError(origin + ": accepted values: " + std::string(rejected.accepted));
        }
        // File lines are stored under the variable's name too, so that a variable read below
        // replaces the file's origin together with its value.
        settings.origins.insert_or_assign(std::string(setting->variable), origin);
    }
    for (const Setting& setting : settings_table) {
        const std::string variable(setting.variable);
        const char* value = lookup(variable.c_str());
        if (value == nullptr || *value == '\0') continue;
        const std::string origin = variable + "=" + shown(value);
        try {
            setting.take(settings, value);
        } catch (const Rejected& rejected) {
            throw SettingsError(origin + ": accepted values: " + std::string(rejected.accepted));
        }
        settings.origins.insert_or_assign(variable, origin);
    }
    // Checked only after both sources are read, because the front end may come from one and the
    // script from the other.
    if (settings.front_end == FrontEnd::headless && settings.script_path.empty()) {
        // Named where the headless front end was asked for: a file's line, or the variable.
        const auto video = settings.origins.find("KAROMIX_VIDEO");
        // An origin from the environment begins with the variable and `=`, one from the file with
        // the file's path; this prefix tells them apart.
        if (video != settings.origins.end() && !video->second.starts_with("KAROMIX_VIDEO=")) {
            throw SettingsError(video->second + ": needs an input script; accepted values: a line `script = FILE` "
                                                "or KAROMIX_SCRIPT=FILE");
        }
        throw SettingsError("KAROMIX_SCRIPT: required when KAROMIX_VIDEO=headless; accepted values: "
                            "the path of an input script");
    }
    return settings;
}

// The views refer to literals in the table and stay valid for the whole run.
std::vector<std::string_view> setting_variables() {
    std::vector<std::string_view> variables;
    for (const Setting& setting : settings_table) variables.push_back(setting.variable);
    return variables;
}

// Falls back to the form VARIABLE=value when no origin was recorded, as for settings filled in by
// code and not by read_settings.
std::string origin_of(const Settings& settings, std::string_view variable, std::string_view value) {
    const auto found = settings.origins.find(variable);
    return found != settings.origins.end() ? found->second : std::string(variable) + "=" + shown(value);
}

void prepare_capture_folder(const Settings& settings) {
    if (settings.capture_folder.empty()) return;
    std::error_code error;
    std::filesystem::create_directories(settings.capture_folder, error);
    // create_directories reports no error for a folder that exists already. The second test covers
    // a path that gave no error and still is not a folder; the message then says so itself, as
    // there is no system text to quote.
    if (error || !std::filesystem::is_directory(settings.capture_folder)) {
        throw SettingsError(origin_of(settings, "KAROMIX_CAPTURE", settings.capture_folder) + ": cannot create the folder (" +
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
    // tv_usec runs from 0 to 999,999, so the division gives 0 to 99 hundredths.
    return ((local.tm_hour * 60 + local.tm_min) * 60 + second) * std::int64_t{100} + now.tv_usec / 10000;
}

machine::Config machine_config(const Settings& settings, char* const* environment,
                               std::int64_t local_hundredths) {
    machine::Config config;
    config.speed = settings.speed;
    config.mouse_buttons = settings.mouse_buttons;
    // An empty name leaves the machine's own default for the printer in place.
    if (!settings.printer_file.empty()) config.printer_path = settings.printer_file;
    // A clock that was set wins. Otherwise a headless run starts at a fixed time, so that it does
    // not depend on when it is started, and a window starts at the host's local time.
    config.clock_start_hundredths = settings.clock_hundredths.value_or(
        settings.front_end == FrontEnd::headless ? headless_clock_hundredths : local_hundredths);
    // `environment` is a list ended by a null pointer, in the manner of environ; a null list is
    // taken as an empty one.
    for (char* const* entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
        config.environment.emplace_back(*entry);
    }
    return config;
}

}  // namespace karomix::host
