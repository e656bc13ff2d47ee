// The game's executable: reads the host settings, opens the front end and runs the process.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <optional>

#include "host/headless.h"
#include "host/quit_signals.h"
#include "host/script.h"
#include "host/settings.h"
#include "host/window.h"
#include "process/entry.h"
#include "process/system.h"

namespace {

// Exit code of a run stopped by a bad setting or script line, before the game starts.
constexpr int bad_setting_exit_code = 2;

}  // namespace

int main() {
    using namespace karomix;
    host::Settings settings;
    std::vector<host::ScriptEvent> script;
    try {
        settings = host::read_settings([](const char* name) { return std::getenv(name); });
        host::prepare_capture_folder(settings);
        if (settings.front_end == host::FrontEnd::headless) script = host::read_script_file(settings.script_path);
    } catch (const host::SettingsError& error) {
        std::cerr << "karomix: " << error.what() << '\n';
        return bad_setting_exit_code;
    } catch (const host::ScriptError& error) {
        std::cerr << "script:" << error.line << ": " << error.what() << '\n';
        return bad_setting_exit_code;
    }

    // The window opens before the game starts, so that a missing display ends the run at once.
    std::optional<host::Window> window;
    if (settings.front_end == host::FrontEnd::window) {
        try {
            window.emplace(settings);
        } catch (const host::NoDisplay& error) {
            std::cerr << error.what() << '\n';
            return host::no_display_exit_code;
        }
    }

    System system(host::machine_config(settings, environ, host::host_local_hundredths()));
    host::QuitSignals quit_signals(system.machine);
    // The audio sink (window) and the audio capture (capture folder) hook in here.
    int exit_code = 0;
    if (window) {
        exit_code = window->run(system.machine, [&system] { return run_process(system); });
    } else {
        host::schedule_script(system.machine, script, settings.capture_folder);
        exit_code = run_process(system);
    }
    // Audio captures are finished here, once the run has ended.
    return exit_code;
}
