#include "host/browser/page_replay.h"

#include <unistd.h>

#include <mutex>
#include <optional>

#include "context/system.h"
#include "host/session/input.h"
#include "host/session/replay_recorder.h"
#include "host/session/script_player.h"
#include "host/session/settings.h"
#include "process/entry.h"
#include "process/startup.h"

namespace karomix::host {

ReplayedRun play_without_presenting(const Settings& settings, ScriptFile& script, const ReplayedStreams& streams,
                                    const VerifyingHook& verifying) {
    System system(machine_config(settings, environ, host_local_hundredths()));
    machine::Machine& machine = system.machine;
    detect_host_redirection(system);
    if (streams.input_console || streams.output_console) {
        use_host_streams(system, streams.input_console.value_or(machine.dos.standard_input.is_console),
                         streams.output_console.value_or(machine.dos.standard_output.is_console));
    }
    // A verified game reaches none of the page's own streams.
    machine.dos.standard_input.host_descriptor = false;
    machine.dos.standard_output.host_descriptor = false;

    ReplayedRun run;
    ReplayRecorder recorder;
    recorder.start(replay_start_of(machine));
    recorder.watch(machine);
    HostInput input({}, &recorder);
    hand_over_command_ends(machine, script.replay_lines());
    schedule_script(
        machine,
        [&script, &run]() -> std::optional<ScriptEvent> {
            try {
                return script.next();
            } catch (const ScriptError& error) {
                run.late_error = error;
                throw;
            }
        },
        script.last_action(), input);
    // Nothing plays the sound: the speaker's timeline is let go as it grows.
    machine.on_retrace = [&verifying](machine::Machine& m) {
        if (verifying) verifying(m);
        if (m.speaker.changes.size() < 4096) return;
        const std::lock_guard lock(m.speaker.mutex);
        m.speaker.changes.clear();
    };
    run.exit_code = run_process(system);
    machine.on_retrace = nullptr;
    recorder.finish(machine);
    machine.on_file_saved = nullptr;
    run.claims = recorder.claims();
    return run;
}

int verify_on_page(const std::string& file, std::string& line, const std::optional<std::string>& record,
                   const VerifyingHook& verifying) {
    std::string out, errors;
    const PlayHeadless play = [&verifying](const Settings& settings, ScriptFile& script,
                                           const ReplayedStreams& streams) {
        return play_without_presenting(settings, script, streams, verifying);
    };
    const int code = verify_replay(file, record, play, out, errors);
    line = out.empty() ? errors : out;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return code;
}

}  // namespace karomix::host
