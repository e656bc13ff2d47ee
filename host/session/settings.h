// The host settings: the KAROMIX_* environment and the settings file, read and
// checked before the game starts.
//
//   KAROMIX_VIDEO           window | headless                        (window)
//   KAROMIX_SCRIPT          input script, required when headless
//   KAROMIX_CAPTURE         capture folder, created if missing        (nothing written)
//   KAROMIX_CLOCK           time of day at start, HH:MM:SS.hh         (headless 12:00:00.00,
//                                                                      window the host's local time)
//   KAROMIX_SPEED           emulated processor speed factor           (1)
//   KAROMIX_MOUSE           mouse buttons, 0 = no mouse               (2)
//   KAROMIX_SCALE           window scale, a whole number              (2, less if it does not fit)
//   KAROMIX_FULLSCREEN      on | off                                  (off)
//   KAROMIX_SCALING         sharp | integer | nearest                 (sharp)
//   KAROMIX_STATS           1 | 0: the window's costs on stderr at exit   (0)
//   KAROMIX_VOLUME          0 to 100                                  (50)
//   KAROMIX_SPEAKER_FILTER  on | off                                  (off)
//   KAROMIX_PRINTER         file the printer echo appends to          (printer.txt)
//   KAROMIX_RECORD          file the whole session is also written to as a replay   (none: only topscore.replay)
//
// An empty variable counts as unset. The settings file holds the same settings
// as `name = value` lines, the name being the variable's without "KAROMIX_" in
// lower case (`volume = 30`); a variable that is set overrides its line.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/media/viewport.h"
#include "machine/machine.h"

namespace karomix::host {

enum class FrontEnd { window, headless };

struct Settings {
    FrontEnd front_end = FrontEnd::window;
    std::string script_path;
    std::string capture_folder;  // empty: no captures
    std::optional<std::int64_t> clock_hundredths;  // unset: the front end's default
    double speed = 1.0;
    int mouse_buttons = 2;
    int scale = 0;  // 0: the default, 2 or the largest that fits the display
    bool fullscreen = false;
    Scaling scaling = Scaling::sharp;
    bool stats = false;  // the window reports its costs at exit
    int volume = 50;
    bool speaker_filter = false;
    std::string printer_file;  // empty: the machine's default
    std::string record_path;  // empty: no replay recorded
    // Where each given setting came from, by variable, as a message names it:
    // "KAROMIX_RECORD=run.txt" or "/home/ann/.config/karomix/karomix.conf:4: record = run.txt".
    std::map<std::string, std::string, std::less<>> origins;
};

// How a message names the setting of `variable`: where it was given, or
// "VARIABLE=value" for a value set otherwise.
std::string origin_of(const Settings& settings, std::string_view variable, std::string_view value);

// A bad setting; `what()` is the one line for standard error.
struct SettingsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Gives the value of an environment variable, or null when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// The `name = value` lines of a settings file, each with the place it came from.
struct SettingsFileLine {
    std::string name;  // the file's name of the setting, "volume"
    std::string value;
    int line = 0;
};
struct SettingsFile {
    std::string path;  // empty: no file
    std::vector<SettingsFileLine> lines;
};

// Pure, for tests and fuzzing: the lines of a settings file's text. A UTF-8
// byte-order mark at its start is skipped; a `#` at the start of a line or
// after a blank starts a comment to the end of the line (a `#` inside a value
// stays); blank lines are skipped and blanks around the name and the value are
// dropped. Throws SettingsError ("PATH:LINE:
// reason") on a line that is not `name = value` with a known name, or that
// names a setting a second time.
SettingsFile parse_settings_file(std::string_view text, std::string path);

// $XDG_CONFIG_HOME/karomix/karomix.conf, else $HOME/.config/karomix/karomix.conf
// (a relative XDG_CONFIG_HOME is ignored); empty when neither is set.
std::string settings_file_path(const EnvironmentLookup& lookup);

// Reads and parses the settings file at `path`; a missing file (or an empty
// path) has no lines. Throws SettingsError if the file cannot be read or has a
// bad line.
SettingsFile read_settings_file(const std::string& path);

// The file's lines first, then the environment over them; every value given is
// checked. Throws SettingsError on the first bad value, naming the variable, or
// the file and the line.
Settings read_settings(const EnvironmentLookup& lookup, const SettingsFile& file = {});

// The variables of every setting, in the order the messages list them.
std::vector<std::string_view> setting_variables();

// Creates the capture folder when one is set; throws SettingsError if it cannot be.
void prepare_capture_folder(const Settings& settings);

constexpr std::int64_t headless_clock_hundredths = 12 * 3600 * 100;

// The host's local time of day in hundredths of a second since midnight.
std::int64_t host_local_hundredths();

// The machine's configuration; `environment` is a null-terminated list of
// "NAME=value" entries (the host's `environ`), copied as the DOS environment.
machine::Config machine_config(const Settings& settings, char* const* environment,
                               std::int64_t local_hundredths);

}  // namespace karomix::host
