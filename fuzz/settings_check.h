// What the settings targets check of settings read from any input: a bad
// value is one line, a good one is within its range, and a machine starts
// with them.
#pragma once
#include <string>
#include <string_view>

#include "devices/clock.h"
#include "fuzz/fuzz_support.h"
#include "host/session/settings.h"

namespace karomix::fuzz {

// The message is one line for standard error, the value's bytes shown escaped.
inline void check_error_line(const host::SettingsError& error) {
    for (const char c : std::string_view(error.what())) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
            broken("a raw byte in a settings error");
        }
    }
}

inline void check_settings(const host::EnvironmentLookup& lookup, const host::SettingsFile& file,
                           char* const* environment) {
    host::Settings settings;
    try {
        settings = host::read_settings(lookup, file);
    } catch (const host::SettingsError& error) {
        check_error_line(error);
        return;
    }
    if (!(settings.speed >= 0.001 && settings.speed <= 1000)) broken("a speed outside its range");
    if (settings.clock_hundredths && (*settings.clock_hundredths < 0 || *settings.clock_hundredths >= 24 * 360000)) {
        broken("a clock outside the day");
    }
    if (settings.mouse_buttons < 0 || settings.mouse_buttons > 3) broken("mouse buttons outside 0 to 3");
    if (settings.volume < 0 || settings.volume > 100) broken("a volume outside 0 to 100");
    if (settings.scale < 0 || settings.scale > 16) broken("a scale outside 1 to 16");
    machine::Config config = host::machine_config(settings, environment, 0);
    config.deadline = 10 * machine::timer_hz;
    System system(config);
    system.process.output_redirected = true;
    system.machine.dos.standard_output.is_console = false;
    ends_normally([&] {
        for (int i = 0; i < 50; ++i) system.machine.step();
        const float seconds = clock_seconds(system);
        if (!(seconds >= 0 && seconds < 86400)) broken("the clock outside the day");
    });
}

}  // namespace karomix::fuzz
