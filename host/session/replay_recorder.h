// KAROMIX_RECORD: the session written as an input script that plays the same
// game again. It opens with what the run started from (the settings that
// change the game, and whether the standard handles were the console), then
// holds every input event at the emulated time it was applied, and the end
// of every program the game ran, whose length depends on the host.
#pragma once
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "host/session/script.h"
#include "machine/machine.h"

namespace karomix::host {

// What a replayed run must start from; written as `set` lines.
struct ReplayStart {
    std::int64_t clock_hundredths = 0;
    double speed = 1.0;
    int mouse_buttons = 2;
    bool input_console = true;
    bool output_console = true;
};

class ReplayRecorder {
public:
    // Creates the file; throws SettingsError naming KAROMIX_RECORD when it cannot.
    // `origin` names the setting in a message (origin_of); empty: KAROMIX_RECORD=PATH.
    explicit ReplayRecorder(const std::string& path, const std::string& origin = {});
    ReplayRecorder(const ReplayRecorder&) = delete;
    ReplayRecorder& operator=(const ReplayRecorder&) = delete;
    ~ReplayRecorder();

    void start(const ReplayStart& start);
    // On the machine's thread, in the order the events were applied.
    void record(const ScriptEvent& event);
    // Installs the hook that writes the end of each program the game runs.
    void watch_commands(machine::Machine& machine);
    // Writes `quit` at the time the machine saw a quit request that no
    // recorded event made (a signal), and flushes. False after a failed write,
    // which was reported on stderr.
    bool finish(const machine::Machine& machine);

private:
    void write(const std::string& line);
    void report_failure();  // once; later writes are skipped

    std::string path_;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
    bool quit_recorded_ = false;
    machine::Counts flushed_at_ = 0;
    bool failed_ = false;
};

// The `set` lines of a script applied over the settings the environment
// gave; throws ScriptError for a bad value. Gives the standard handles a
// script names (empty: as the host has them).
struct ReplayedStreams {
    std::optional<bool> input_console, output_console;
};
struct Settings;
ReplayedStreams apply_script_settings(Settings& settings, const std::vector<ScriptEvent>& events);

// `set` lines of `start`, with times of 0.
std::vector<ScriptEvent> start_events(const ReplayStart& start);

}  // namespace karomix::host
