// The game's executable: reads the host settings, opens the front end and runs the process.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <csignal>

#include "context/system.h"
#include "host/headless/headless.h"
#include "host/media/wav_writer.h"
#include "host/session/command_line.h"
#include "host/session/input.h"
#include "host/session/quit_signals.h"
#include "host/session/replay_recorder.h"
#include "host/session/script.h"
#include "host/session/script_player.h"
#include "host/session/settings.h"
#include "host/session/shown_text.h"
#include "host/session/verify.h"
#include "host/window/window.h"
#ifndef __EMSCRIPTEN__
#include "host/window/audio_sdl.h"
#include "host/window/hotkey_actions.h"
#endif
#include "process/entry.h"
#include "process/startup.h"

namespace {

using namespace karomix;

// Exit code of a run stopped by a bad setting, script line or argument, before the game starts.
constexpr int bad_setting_exit_code = 2;

// What a run starts from, read and checked before the game starts.
struct Session {
    host::Settings settings;
    host::ScriptFile* script = nullptr;  // null: no script
    host::ReplayedStreams streams;
    host::ReplayRecorder* recorder = nullptr;
#ifndef __EMSCRIPTEN__
    host::Window* window = nullptr;  // null: headless
#endif
    std::int64_t started = 0;  // steady clock when the process began
    // The game's redirected standard handles reach nothing of the host's (a verification).
    bool private_streams = false;
    std::string watch_title;  // watching a replay in the window
};

// Runs the game; gives its exit code. `late_error` gets a script line that
// could not be read as the run went.
int run_game(const Session& session, std::optional<host::ScriptError>& late_error) {
    const host::Settings& settings = session.settings;
    System system(host::machine_config(settings, environ, host::host_local_hundredths()));
    host::QuitSignals quit_signals(system.machine);
#ifndef __EMSCRIPTEN__
    if (session.window) {
        use_window_console(system);
    } else
#endif
    {
        detect_host_redirection(system);
    }
    const host::ReplayedStreams& streams = session.streams;
    if (streams.input_console || streams.output_console) {
        const machine::Dos& dos = system.machine.dos;
        use_host_streams(system, streams.input_console.value_or(dos.standard_input.is_console),
                         streams.output_console.value_or(dos.standard_output.is_console));
    }
    if (session.private_streams) {
        system.machine.dos.standard_input.host_descriptor = false;
        system.machine.dos.standard_output.host_descriptor = false;
    }
    host::ReplayRecorder* record = session.recorder;
    record->start(host::replay_start_of(system.machine));
    record->watch(system.machine);
    host::HostInput input(settings.capture_folder, record);
    if (host::ScriptFile* script = session.script) {
        host::hand_over_command_ends(system.machine, script->replay_lines());
        host::schedule_script(
            system.machine,
            [script, &late_error]() -> std::optional<host::ScriptEvent> {
                try {
                    return script->next();
                } catch (const host::ScriptError& error) {
                    late_error = error;
                    throw;
                }
            },
            script->last_action(), input);
    }
    const host::RenderOptions sound{settings.volume, settings.speaker_filter};
    // The whole session's sound is a headless capture; in the window the capture
    // folder takes only the screenshots and the sound recordings of the hotkeys.
    std::optional<host::AudioCapture> audio_capture;
    bool audio_capture_reported = false;  // one line for a capture that fails
    if (!settings.capture_folder.empty() && settings.front_end == host::FrontEnd::headless) {
        audio_capture.emplace();
        if (!audio_capture->start(settings.capture_folder, sound)) {
            std::cerr << "karomix: " << audio_capture->error() << '\n';
            audio_capture_reported = true;
        }
    }
    int exit_code = 0;
#ifndef __EMSCRIPTEN__
    if (host::Window* window = session.window) {
        host::SdlAudioSink audio;
        audio.on_clock_started = [window] { window->audio_clock_started(); };
        audio.open(sound);
        host::HotkeyActions hotkeys(settings.capture_folder, sound, record);
        window->script_drives = session.script != nullptr;
        window->watch_title = session.watch_title;
        window->on_hotkey = [&hotkeys](machine::Machine& m, host::Hotkey key) { hotkeys.run(m, key); };
        window->sound_recording = [&hotkeys] { return hotkeys.sound_recording(); };
        // Without a sound recording nothing else needs the speaker's whole timeline.
        window->after_sync = [&audio, &hotkeys, window](machine::Machine& m) {
            hotkeys.after_sync(m);
            const bool keep = hotkeys.sound_recording();
            audio.feed(m, keep ? host::SdlAudioSink::Timeline::keep : host::SdlAudioSink::Timeline::trim,
                       window->standing_still(m));
        };
        window->audio_clock = [&audio] { return audio.pace_anchor(); };
        window->on_press = [&audio] { audio.expect_sound(); };
        exit_code = window->run(system.machine, input, [&system] { return run_process(system); });
        hotkeys.finish(system.machine);
        audio.close();
        if (settings.stats) host::print_window_stats(std::cerr, session.started, window->stats(), audio.stats(),
                                                   audio.device_stats());
    } else
#endif
    {
        exit_code = host::run_headless(system, audio_capture ? &*audio_capture : nullptr);
    }
    if (audio_capture && !audio_capture->finish(system.machine) && !audio_capture_reported) {
        std::cerr << "karomix: " << audio_capture->error() << '\n';
    }
    record->finish(system.machine);
    system.machine.on_file_saved = nullptr;
    return exit_code;
}

// karomix --verify FILE [RECORD]
int verify_command(const host::CommandLine& command) {
    const std::optional<std::string> record =
        command.record.empty() ? std::nullopt : std::optional<std::string>(command.record);
    const host::PlayHeadless play = [](const host::Settings& settings, host::ScriptFile& script,
                                       const host::ReplayedStreams& streams) {
        host::ReplayRecorder recorder;
        Session session;
        session.settings = settings;
        session.script = &script;
        session.streams = streams;
        session.recorder = &recorder;
        session.private_streams = true;
        host::ReplayedRun run;
        run.exit_code = run_game(session, run.late_error);
        run.claims = recorder.claims();
        return run;
    };
    std::string out, errors;
    const int code = host::verify_replay(command.file, record, play, out, errors);
    std::cout << out;
    std::cerr << errors;
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> watched;  // karomix --watch FILE
    {
        const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
        host::CommandLine command;
        try {
            command = host::parse_command_line(arguments);
        } catch (const host::CommandLineError& error) {
            std::cerr << "karomix: " << error.what() << '\n' << host::usage_line() << '\n';
            return bad_setting_exit_code;
        }
        switch (command.form) {
        case host::CommandForm::help: std::cout << host::help_text(); return 0;
        case host::CommandForm::version: std::cout << host::version_line() << '\n'; return 0;
        case host::CommandForm::verify:
            std::signal(SIGPIPE, SIG_IGN);
            std::signal(SIGXFSZ, SIG_IGN);
            return verify_command(command);
        case host::CommandForm::watch: watched = command.file; break;
        case host::CommandForm::play: break;
        }
    }
    [[maybe_unused]] const std::int64_t started = host::steady_nanoseconds();  // for the window's figures
    // A closed pipe on redirected output, or a file grown past the host's size
    // limit, is a failed write that the game reports, not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);

    Session session;
    session.started = started;
    host::Settings& settings = session.settings;
    std::optional<host::ScriptFile> script;
    std::optional<host::ReplayRecorder> recorder;
    try {
        const host::EnvironmentLookup environment = [](const char* name) { return std::getenv(name); };
        settings = host::read_settings(environment,
                                       host::read_settings_file(host::settings_file_path(environment)));
        if (watched) {
            settings.front_end = host::FrontEnd::window;
            settings.script_path = std::filesystem::absolute(*watched).string();
            settings.record_path.clear();
        }
        host::prepare_capture_folder(settings);
        if (!settings.script_path.empty()) {
            script.emplace(settings.script_path);
            session.streams = host::apply_script_settings(settings, script->replay_lines());
            host::check_script_work(*script, settings.speed);
            session.script = &*script;
        }
        // The script is read again as the run goes: recording over it would lose it.
        if (!settings.record_path.empty()) {
            std::error_code error;
            if (script && std::filesystem::equivalent(settings.record_path, settings.script_path, error)) {
                throw host::SettingsError(host::origin_of(settings, "KAROMIX_RECORD", settings.record_path) +
                                          ": the script played (" +
                                          host::origin_of(settings, "KAROMIX_SCRIPT", settings.script_path) +
                                          "); accepted values: another file");
            }
        }
        recorder.emplace(settings.record_path, host::origin_of(settings, "KAROMIX_RECORD", settings.record_path));
        session.recorder = &*recorder;
    } catch (const host::SettingsError& error) {
        std::cerr << "karomix: " << error.what() << '\n';
        return bad_setting_exit_code;
    } catch (const host::ScriptError& error) {
        std::cerr << "script:" << error.line << ": " << error.what() << '\n';
        return bad_setting_exit_code;
    }
    // A replay watched plays in a private folder, from the record it holds:
    // the player's record is never touched.
    std::optional<host::PrivateFolder> watch_folder;
    std::optional<host::InFolder> in_watch_folder;
    if (watched) {
        session.watch_title = host::watch_title(script->replay_lines());
        host::put_game_folder_on_path();
        watch_folder.emplace();
        in_watch_folder.emplace(watch_folder->path());
        if (!in_watch_folder->entered()) {
            std::cerr << "karomix: --watch: cannot make a private temporary folder\n";
            return bad_setting_exit_code;
        }
    }
    // A replay played where there is no record starts from the one it holds.
    if (session.streams.record && !std::filesystem::exists(host::record_file_name)) {
        if (const auto failure = host::replace_file(host::record_file_name, *session.streams.record)) {
            std::cerr << "karomix: " << host::record_file_name << ": cannot write the replay's starting record ("
                      << *failure << ")\n";
        }
    }

#ifdef __EMSCRIPTEN__
    // The WebAssembly build of this entry runs under Node.js; the page has its own (host/browser/browser_main.cpp).
    if (settings.front_end == host::FrontEnd::window) {
        std::cerr << "karomix: this build has no window; KAROMIX_VIDEO=headless runs without one\n";
        return host::no_display_exit_code;
    }
#else
    // The window opens before the game starts, so that a missing display ends the run at once.
    std::optional<host::Window> window;
    if (settings.front_end == host::FrontEnd::window) {
        try {
            window.emplace(settings);
        } catch (const host::NoDisplay& error) {
            std::cerr << error.what() << '\n';
            return host::no_display_exit_code;
        }
        session.window = &*window;
    }
#endif
    std::optional<host::ScriptError> late_error;
    const int exit_code = run_game(session, late_error);
    // A line the run could not read ends it as a bad line read before it would.
    return late_error ? bad_setting_exit_code : exit_code;
}
