// The input script of a headless run: one timed event a line.
//
//   <time> <event> [arguments]
//
// <time> is emulated seconds since machine start ("4.5") or "+<seconds>" after
// the previous line's time; lines never go back in time. Events: down KEY,
// up KEY, press KEY, type TEXT, mouse X Y, button left|right|middle down|up,
// shot NAME, quit, and for replays: set NAME VALUE (at time 0, before any
// other event) and command-end. Blank lines and lines starting with '#' are
// ignored.
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "machine/clock.h"
#include "machine/host_keys.h"

namespace karomix::host {

enum class ScriptAction {
    key_down, key_up, key_press, type, mouse_move, mouse_button, shot, quit,
    set,          // a setting the replayed run starts with: `text` names it, `value` holds it
    command_end,  // the program the game runs ends here (a replay holds it until then)
};

// The names `set` accepts: the settings that change the game.
inline constexpr std::string_view script_setting_names[] = {"clock", "speed", "mouse", "input", "output"};

struct ScriptEvent {
    int line = 0;
    machine::Counts time = 0;
    ScriptAction action = ScriptAction::quit;
    machine::HostKey key = machine::HostKey::a;  // key_down, key_up, key_press
    std::string text;  // type: the characters with escapes resolved ('\n' is Enter); shot: the name; set: the name
    std::string value; // set
    int x = 0, y = 0;  // mouse_move
    int button = 0;    // mouse_button: 0 left, 1 right, 2 middle
    bool down = false; // mouse_button
};

// A line that cannot be read; `what()` is the reason.
struct ScriptError : std::runtime_error {
    ScriptError(int line, const std::string& reason) : std::runtime_error(reason), line(line) {}
    int line;
};

// The latest time a line may name: a day of emulated time. A script runs no
// longer (and then the run goes on for its 60 s).
constexpr std::int64_t latest_script_seconds = 86'400;

// Seconds to timer counts exactly: `nanoseconds` is the time in 1e-9 s.
machine::Counts counts_from_nanoseconds(std::int64_t nanoseconds);

// Where a reader is in a script: the number of the last line read and the
// time it named, in nanoseconds (kept exact so that relative times do not drift).
struct ScriptPlace {
    int line = 0;
    std::int64_t previous_nanoseconds = 0;
    bool settings_done = false;  // an event other than `set` was read
};

// Reads the next line (without its '\n'), moving `place` on: nothing for a
// blank or comment line. Throws ScriptError when the line cannot be read.
std::optional<ScriptEvent> parse_script_line(std::string_view line, ScriptPlace& place);

// Throws ScriptError on the first line that cannot be read.
std::vector<ScriptEvent> parse_script(std::string_view text);

// One line of a script (with its '\n') that reads back as `event`, its time
// written absolute and exact to the count.
std::string script_line(const ScriptEvent& event);

// A key held this long starts to repeat, and repeats at about 10.9 a second, as
// a keyboard does at its power-on typematic setting.
constexpr machine::Counts typematic_delay_counts = machine::timer_hz / 2;
constexpr machine::Counts typematic_period_counts = 109'466;
// `press` holds its key, and `type` spaces its characters, by this much.
constexpr machine::Counts key_stroke_counts = machine::timer_hz / 20;

}  // namespace karomix::host
