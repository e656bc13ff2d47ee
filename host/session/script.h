// The input script of a headless run: one timed event a line.
//
//   <time> <event> [arguments]
//
// <time> is emulated seconds since machine start ("4.5") or "+<seconds>" after
// the previous line's time; lines never go back in time. Events: down KEY,
// up KEY, press KEY, type TEXT, mouse X Y, button left|right|middle down|up,
// shot NAME, quit, moves (a mouse path), and for replays: set NAME VALUE (at
// time 0, before any other event), command-end and record (a save's claimed
// result). Blank lines and lines starting with '#' are ignored, except that a
// first line "# KAROMIX replay 1" makes the file a replay, which must name
// every setting once and end in a checksum line over all the lines above it.
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/session/sha256.h"
#include "machine/clock.h"
#include "machine/host_keys.h"

namespace karomix::host {

enum class ScriptAction {
    key_down, key_up, key_press, type, mouse_move, mouse_button, shot, quit,
    set,          // a setting the replayed run starts with: `text` names it, `value` holds it
    command_end,  // the program the game runs ends here (a replay holds it until then)
    moves,        // the pointer along `path`
    record,       // a save of the record happened here, with `claim`
};

// One step of a `moves` line: the pointer moves to (x, y) at `time`.
struct MouseStep {
    machine::Counts time = 0;
    int x = 0, y = 0;
};

// What a replay says a save of the record wrote: the record's three lines
// (name without its quotes), a SHA-256 of the file's bytes and of the screen
// at that moment, in hexadecimal.
struct ReplayClaim {
    machine::Counts time = 0;  // of the save
    std::string name, score, level;
    std::string record_sha256, screen_sha256;
};

// The first line of a replay, and the versions this build reads and plays.
inline constexpr std::string_view replay_header_prefix = "# KAROMIX replay ";
constexpr int replay_format_version = 1;
// The behaviour version: raised whenever a change to the game, the machine or
// the host could change how a replay plays out.
constexpr int replay_rules_version = 1;

// The names `set` accepts: the settings that change the game.
inline constexpr std::string_view script_setting_names[] = {"clock", "speed", "mouse",  "input",
                                                            "output", "rules", "build", "record"};
// A replay names each of these once; `build` is optional.
inline constexpr std::string_view replay_required_settings[] = {"rules", "record", "clock", "speed",
                                                                "mouse", "input",  "output"};

struct ScriptEvent {
    std::int64_t line = 0;
    machine::Counts time = 0;
    ScriptAction action = ScriptAction::quit;
    machine::HostKey key = machine::HostKey::a;  // key_down, key_up, key_press
    std::string text;  // type: the characters with escapes resolved ('\n' is Enter); shot: the name; set: the name
    std::string value; // set (build: VERSION COMMIT; record: base64 of the file or "none")
    int x = 0, y = 0;  // mouse_move
    int button = 0;    // mouse_button: 0 left, 1 right, 2 middle
    bool down = false; // mouse_button
    std::vector<MouseStep> path;  // moves
    ReplayClaim claim;            // record
};

// A line that cannot be read; `what()` is the reason.
struct ScriptError : std::runtime_error {
    ScriptError(std::int64_t line, const std::string& reason) : std::runtime_error(reason), line(line) {}
    std::int64_t line;
};

// The latest time a line may name: a day of emulated time. A script runs no
// longer (and then the run goes on for its 60 s).
constexpr std::int64_t latest_script_seconds = 86'400;

// The longest line a reader takes, without its line end.
constexpr std::size_t max_script_line_bytes = 4096;
// The most lines that may name one emulated time.
constexpr int max_lines_at_one_time = 1000;
// The most steps a `moves` line holds.
constexpr std::size_t max_moves_per_line = 64;

// Where a reader is in a script: the number of the last line read and the
// time it named, in nanoseconds (kept exact so that relative times do not
// drift), and what a replay has shown of itself so far.
struct ScriptPlace {
    std::int64_t line = 0;
    std::int64_t previous_nanoseconds = 0;
    bool settings_done = false;  // an event other than `set` was read
    int lines_at_previous_time = 0;
    bool replay = false;        // the first line names the replay format
    bool checksum_seen = false;  // a replay's last line was read
    std::vector<std::pair<std::string, std::int64_t>> settings_seen;  // name, line
    Sha256 lines_hash;           // of every line before the checksum, each ending in '\n'
};

// Reads the next line (without its '\n'), moving `place` on: nothing for a
// blank or comment line. Throws ScriptError when the line cannot be read.
std::optional<ScriptEvent> parse_script_line(std::string_view line, ScriptPlace& place);
// After the last line: throws ScriptError for a replay cut short (no checksum line).
void finish_script(const ScriptPlace& place);

// Throws ScriptError on the first line that cannot be read.
std::vector<ScriptEvent> parse_script(std::string_view text);

// One line of a script (with its '\n') that reads back as `event`, its time
// written absolute and exact to the count.
std::string script_line(const ScriptEvent& event);
// The checksum line that ends a replay whose lines above it hashed to `lines`.
std::string checksum_line(Sha256 lines);

// A key held this long starts to repeat, and repeats at about 10.9 a second, as
// a keyboard does at its power-on typematic setting.
constexpr machine::Counts typematic_delay_counts = machine::timer_hz / 2;
constexpr machine::Counts typematic_period_counts = 109'466;
// `press` holds its key, and `type` spaces its characters, by this much.
constexpr machine::Counts key_stroke_counts = machine::timer_hz / 20;

}  // namespace karomix::host
