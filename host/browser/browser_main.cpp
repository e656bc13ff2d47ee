// The page's program: the game in a browser tab. The page (page_pre.js) has
// put the player's files in the current folder, the intro on PATH and its
// settings in the environment before this starts. With KAROMIX_REPLAY (set by
// replay_page.js) it verifies that replay and, when it verifies, plays it.
#include <emscripten.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "context/system.h"
#include "host/browser/browser_page.h"
#include "host/browser/page_replay.h"
#include "host/session/input.h"
#include "host/session/replay_recorder.h"
#include "host/session/script.h"
#include "host/session/script_player.h"
#include "host/session/settings.h"
#include "process/entry.h"
#include "process/startup.h"

namespace {

using namespace karomix;

// What the page shows when the program ends; code 2 is a bad setting or script line.
void report_end(int exit_code, const std::string& message) {
    EM_ASM({ Module.karomixEnded($0, UTF8ToString($1)); }, exit_code, message.c_str());
}

// The replay verified first, at full speed, then played at 1x with its sound
// in a private folder from the record it holds: the player's record is never
// touched, and the player's input does not reach the game.
int verify_and_play(host::Settings settings, const std::string& replay) {
    emscripten_sleep(0);  // the page shows that it verifies
    std::string line;
    int verdict;
    {
        // The verdict names the replay as the page got it, without its folder.
        const std::filesystem::path path(replay);
        const host::InFolder beside(path.parent_path().string());
        // The page answers its events and shows how far the check is at least every 100 ms.
        double yielded = emscripten_get_now();
        const host::VerifyingHook verifying = [&yielded](const machine::Machine& m) {
            if (emscripten_get_now() - yielded < 100) return;
            EM_ASM({ Module.karomixVerifying($0); }, static_cast<double>(m.now()) / machine::timer_hz);
            emscripten_sleep(0);
            yielded = emscripten_get_now();
        };
        // The record's own replay is checked against the record beside it.
        const char* record = std::getenv("KAROMIX_REPLAY_RECORD");
        verdict = host::verify_on_page(path.filename().string(), line,
                                       record ? std::optional<std::string>(record) : std::nullopt, verifying);
    }
    EM_ASM({ Module.karomixVerified($0, UTF8ToString($1)); }, verdict, line.c_str());
    if (verdict != host::verified_exit_code) {
        report_end(verdict, "The replay is not verified: nothing plays.");
        return verdict;
    }
    std::optional<host::ScriptFile> script;
    host::ReplayedStreams streams;
    try {
        script.emplace(replay);
        streams = host::apply_script_settings(settings, script->replay_lines());
    } catch (const std::exception& error) {  // it was read a moment ago
        report_end(host::unreadable_replay_exit_code, std::string("karomix: ") + error.what());
        return host::unreadable_replay_exit_code;
    }
    host::PrivateFolder folder;
    host::InFolder inside(folder.path());
    if (!inside.entered() || (streams.record && host::replace_file(host::record_file_name, *streams.record))) {
        report_end(host::unreadable_replay_exit_code, "karomix: cannot make a private folder for the replay");
        return host::unreadable_replay_exit_code;
    }
    System system(host::machine_config(settings, environ, host::host_local_hundredths()));
    detect_host_redirection(system);
    if (streams.input_console || streams.output_console) {
        const machine::Dos& dos = system.machine.dos;
        use_host_streams(system, streams.input_console.value_or(dos.standard_input.is_console),
                         streams.output_console.value_or(dos.standard_output.is_console));
    }
    host::BrowserPage page(settings, nullptr, true);
    host::HostInput input;
    host::hand_over_command_ends(system.machine, script->replay_lines());
    host::schedule_script(
        system.machine, [&script]() { return script->next(); }, script->last_action(), input);
    const int exit_code = page.run(system.machine, [&system] { return run_process(system); });
    report_end(exit_code, "The replay has ended.");
    return exit_code;
}

}  // namespace

int main() {
    // The WebAssembly's start-up and the game's own are tasks of their own.
    emscripten_sleep(0);
    host::Settings settings;
    std::vector<host::ScriptEvent> script;
    try {
        settings = host::read_settings([](const char* name) { return std::getenv(name); });
        if (const char* replay = std::getenv("KAROMIX_REPLAY")) return verify_and_play(settings, replay);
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
    // Every session is recorded; a new record's replay goes beside it as topscore.replay.
    host::ReplayRecorder recorder;
    recorder.start(host::replay_start_of(system.machine));
    recorder.watch(system.machine);
    host::BrowserPage page(settings, &recorder);
    // A script plays in real time; its shots are for headless runs and write nothing here.
    host::HostInput input({}, &recorder);
    if (!script.empty()) host::schedule_script(system.machine, script, input);
    const int exit_code = page.run(system.machine, [&system] { return run_process(system); });
    recorder.finish(system.machine);
    report_end(exit_code, "");
    return exit_code;
}
