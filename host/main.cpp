// The game's executable: reads the host settings, opens the front end and runs the process.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <optional>

#include <csignal>

#include "context/system.h"
#include "host/audio_sdl.h"
#include "host/headless.h"
#include "host/quit_signals.h"
#include "host/script.h"
#include "host/settings.h"
#include "host/wav_writer.h"
#include "host/window.h"
#include "process/entry.h"
#include "process/startup.h"

namespace {

// Exit code of a run stopped by a bad setting or script line, before the game starts.
constexpr int bad_setting_exit_code = 2;

}  // namespace

int main() {
    using namespace karomix;
    // A closed pipe on redirected output, or a file grown past the host's size
    // limit, is a failed write that the game reports, not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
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
    detect_host_redirection(system);
    const host::RenderOptions sound{settings.volume, settings.speaker_filter};
    int exit_code = 0;
    if (window) {
        host::SdlAudioSink audio;
        audio.open(sound);
        // Without a capture nothing else needs the speaker's whole timeline.
        const auto timeline = settings.capture_folder.empty() ? host::SdlAudioSink::Timeline::trim
                                                              : host::SdlAudioSink::Timeline::keep;
        window->after_sync = [&audio, timeline](machine::Machine& m) { audio.feed(m, timeline); };
        exit_code = window->run(system.machine, [&system] { return run_process(system); });
        audio.close();
    } else {
        host::schedule_script(system.machine, script, settings.capture_folder);
        exit_code = run_process(system);
    }
    if (!settings.capture_folder.empty()) host::write_audio_captures(settings.capture_folder, system.machine, sound);
    return exit_code;
}
