// The session as a replay: an input script that plays the same game again
// and proves the records it set. It opens with what the run started from
// (the rules and the build, the record file's bytes, the settings that
// change the game, whether the standard handles were the console), then
// holds every input event at the emulated time it was applied (pointer moves
// gathered on `moves` lines), the end of every program the game ran (its
// length depends on the host), and a `record` line at each save of the
// record. Every session is recorded; when a save writes a new record, the
// session up to it, with its checksum line, goes to `topscore.replay` beside
// the record. With KAROMIX_RECORD the whole session also goes to that file.
#pragma once
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/session/script.h"
#include "machine/machine.h"

namespace karomix::host {

// The record's replay, beside the record file in the game's folder.
constexpr const char* record_replay_file_name = "topscore.replay";
constexpr const char* record_file_name = "topscore.dat";

// What a replayed run must start from; written as `set` lines.
struct ReplayStart {
    std::int64_t clock_hundredths = 0;
    double speed = 1.0;
    int mouse_buttons = 2;
    bool input_console = true;
    bool output_console = true;
    std::optional<std::string> record;  // the record file's bytes; none: there was no file
};

// What a session starts from: the machine's settings and the record file in
// the current folder.
ReplayStart replay_start_of(const machine::Machine& machine);

// A session's text is kept while it stays below this; a longer one cannot
// leave the record's replay (one line on stderr says so).
constexpr std::size_t max_kept_session_bytes = 64 << 20;

class ReplayRecorder {
public:
    // `record_path` empty: no KAROMIX_RECORD file. Creates the file; throws
    // SettingsError naming KAROMIX_RECORD when it cannot. `origin` names the
    // setting in a message (origin_of); empty: KAROMIX_RECORD=PATH.
    explicit ReplayRecorder(const std::string& record_path = {}, const std::string& origin = {});
    ReplayRecorder(const ReplayRecorder&) = delete;
    ReplayRecorder& operator=(const ReplayRecorder&) = delete;
    ~ReplayRecorder();

    void start(const ReplayStart& start);
    // On the machine's thread, in the order the events were applied.
    void record(const ScriptEvent& event);
    // Installs the hooks that write the end of each program the game runs and
    // each save of the record (after the hook already there, if any).
    void watch(machine::Machine& machine);
    // Writes `quit` at the time the machine saw a quit request that no
    // recorded event made (a signal), ends the KAROMIX_RECORD file with its
    // checksum and flushes it. False after a failed write, which was reported
    // on stderr.
    bool finish(const machine::Machine& machine);

    // The saves of the record seen so far.
    const std::vector<ReplayClaim>& claims() const { return claims_; }
    // The whole session so far as a replay, its checksum line at the end.
    std::string text() const;

private:
    void write(const std::string& line);
    void flush_moves();
    void saw_save(machine::Machine& machine);
    void report_failure();  // once; later writes are skipped

    std::string path_;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
    std::string text_;  // the session so far
    bool text_dropped_ = false;
    Sha256 hash_;       // of text_
    std::optional<ScriptEvent> moves_;  // pointer moves not yet written
    std::optional<std::string> record_bytes_;  // the record file as last seen
    std::vector<ReplayClaim> claims_;
    bool quit_recorded_ = false;
    machine::Counts flushed_at_ = 0;
    bool failed_ = false;
};

// The `set` lines of a script applied over the settings the environment
// gave; throws ScriptError for a bad value. Gives the standard handles a
// script names (empty: as the host has them) and the record file it starts
// from (`names_record` false: it names none).
struct ReplayedStreams {
    std::optional<bool> input_console, output_console;
    bool names_record = false;
    std::optional<std::string> record;  // none: the replay started without a record file
};
struct Settings;
ReplayedStreams apply_script_settings(Settings& settings, const std::vector<ScriptEvent>& events);

// `set` lines of `start`, with times of 0.
std::vector<ScriptEvent> start_events(const ReplayStart& start);

// The bytes of a file, or none when it cannot be read.
std::optional<std::string> read_whole_file(const std::string& path);
// The claim of a save that wrote `record` while the machine's screen shows what it shows now.
ReplayClaim claim_of(const std::string& record, const machine::Machine& machine);
// Writes `text` as `path` so that the name holds the old content or the whole
// new one at every moment: a temporary file beside it, synced, renamed over
// it; leftovers of an earlier attempt are removed first. Gives the reason on failure.
std::optional<std::string> replace_file(const std::string& path, const std::string& text);

}  // namespace karomix::host
