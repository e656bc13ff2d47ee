// The input script played on the emulated clock, the same in every front end
// (headless, a replay in the window or the page): its events put on the
// machine as their time comes, screen captures written at `shot`, and a quit
// 60 emulated seconds after the script's last action so that no run can hang.
#pragma once
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/session/input.h"
#include "host/session/script.h"
#include "machine/machine.h"

namespace karomix::host {

constexpr machine::Counts run_on_after_script_counts = 60 * machine::timer_hz;

// A script's events in order, one a call; nothing at its end. May throw
// ScriptError.
using ScriptEvents = std::function<std::optional<ScriptEvent>()>;

// Puts the events on `machine` as their time comes, applied through `input`
// (which must outlive the run): each line's actions are queued when the line
// before begins, so memory holds a line or two, not the script. The actions
// of one emulated time run as the window's input of one host sync does
// (Machine::schedule_input): as one machine event, so that the game looks at
// its input only after all of them, and inside the wait of one of them that
// waits, in a replay as when recorded. `last_action` is when the
// script's last action runs (the largest `last_action_time`); the run-on quit
// follows it. `set` and `command-end` lines are taken before the run starts
// (ScriptFile::replay_lines) and passed over here. A line that cannot be read
// at run time (the file changed) is reported on standard error and ends the
// script there.
void schedule_script(machine::Machine& machine, ScriptEvents events, machine::Counts last_action,
                     HostInput& input);
// The same for events all at hand, `command-end` lines included.
void schedule_script(machine::Machine& machine, const std::vector<ScriptEvent>& events, HostInput& input);

// Hands the times of the `command-end` lines among `events` to the machine's DOS.
void hand_over_command_ends(machine::Machine& machine, const std::vector<ScriptEvent>& events);

// When the last of an event's actions runs: a press's release, a type's last
// character's release.
machine::Counts last_action_time(const ScriptEvent& event);

// The script file of a headless run: checked whole when opened, before the
// game starts, then read again line by line as the run goes, a line at a
// time and each of bounded length. A file that cannot be read twice (a pipe)
// is read from a private temporary copy of what was checked.
class ScriptFile {
public:
    // Throws ScriptError for a bad line, and SettingsError (about
    // KAROMIX_SCRIPT) when the file cannot be read.
    explicit ScriptFile(const std::string& path);
    ScriptFile(const ScriptFile&) = delete;
    ScriptFile& operator=(const ScriptFile&) = delete;

    std::optional<ScriptEvent> next();
    machine::Counts last_action() const { return last_action_; }
    const std::string& path() const { return path_; }
    // The first line names the replay format.
    bool is_replay() const { return replay_; }
    // The line of the event whose actions end last.
    std::int64_t last_action_line() const { return last_action_line_; }
    // The `set` and `command-end` lines, taken when the file was checked: the
    // run needs them before it starts.
    const std::vector<ScriptEvent>& replay_lines() const { return replay_lines_; }

private:
    // Each line read is also written to `copy`, if any.
    std::optional<ScriptEvent> read_event(std::FILE* copy);
    bool read_line(std::FILE* copy);
    [[noreturn]] void fail_to_read() const;
    [[noreturn]] void fail_for_no_writer() const;
    // A FIFO opened without waiting: waits a bounded time for a writer.
    void wait_for_writer(int descriptor) const;
#ifdef __EMSCRIPTEN__
    std::FILE* copy_of_stream() const;
#endif

    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    std::string path_;
    std::unique_ptr<std::FILE, Closer> file_;
    std::string line_;
    ScriptPlace place_;
    machine::Counts last_action_ = 0;
    std::int64_t last_action_line_ = 0;
    bool replay_ = false;
    std::vector<ScriptEvent> replay_lines_;
};

// The emulated processor's work a script may ask for is a day of it at speed
// 1: throws ScriptError for a script that runs past a day at `speed`.
void check_script_work(const ScriptFile& script, double speed);

// Reads and checks the whole script file at once: throws ScriptError for a
// bad line, and SettingsError (about KAROMIX_SCRIPT) when it cannot be read.
std::vector<ScriptEvent> read_script_file(const std::string& path);

}  // namespace karomix::host
