// The host settings: the KAROMIX_* environment read and checked before the game starts.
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
//   KAROMIX_VOLUME          0 to 100                                  (50)
//   KAROMIX_SPEAKER_FILTER  on | off                                  (off)
//   KAROMIX_PRINTER         file the printer echo appends to; read by the console   (printer.txt)
//   KAROMIX_RECORD          file the session is written to as a replayable input script   (none)
//
// An empty variable counts as unset.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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
    int volume = 50;
    bool speaker_filter = false;
    std::string record_path;  // empty: no replay recorded
};

// A bad setting; `what()` is the one line for standard error.
struct SettingsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Gives the value of an environment variable, or null when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// Throws SettingsError on the first bad value.
Settings read_settings(const EnvironmentLookup& lookup);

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
