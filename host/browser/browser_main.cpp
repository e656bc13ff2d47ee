// The page's program: the game in a browser tab. The page (web/page_pre.js) has
// put the player's files in the current folder, the intro on PATH and its
// settings in the environment before this starts.
#include <emscripten.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "context/system.h"
#include "host/browser/browser_page.h"
#include "host/session/input.h"
#include "host/session/script.h"
#include "host/session/script_player.h"
#include "host/session/settings.h"
#include "process/entry.h"
#include "process/startup.h"

namespace {

// What the page shows when the program ends; code 2 is a bad setting or script line.
void report_end(int exit_code, const std::string& message) {
    EM_ASM({ Module.karomixEnded($0, UTF8ToString($1)); }, exit_code, message.c_str());
}

}  // namespace

int main() {
    using namespace karomix;
    host::Settings settings;
    std::vector<host::ScriptEvent> script;
    try {
        settings = host::read_settings([](const char* name) { return std::getenv(name); });
        if (!settings.script_path.empty()) script = host::read_script_file(settings.script_path);
    } catch (const host::SettingsError& error) {
        report_end(2, std::string("karomix: ") + error.what());
        return 2;
    } catch (const host::ScriptError& error) {
        report_end(2, "script:" + std::to_string(error.line) + ": " + error.what());
        return 2;
    }
    System system(host::machine_config(settings, environ, host::host_local_hundredths()));
    detect_host_redirection(system);
    host::BrowserPage page(settings);
    // A script plays in real time; its shots are for headless runs and write nothing here.
    host::HostInput input;
    if (!script.empty()) host::schedule_script(system.machine, script, input);
    const int exit_code = page.run(system.machine, [&system] { return run_process(system); });
    report_end(exit_code, "");
    return exit_code;
}
