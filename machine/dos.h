// DOS services the system uses: time of day, the environment, the standard
// handles, console output and the Ctrl-Break flag.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "machine/clock.h"

namespace karomix::machine {

class Machine;

// Clock ticks in a day, as the BIOS counts them (0040h:006Ch wraps here).
constexpr std::uint32_t ticks_per_day = 0x1800B0;

struct StandardStream {
    bool is_console = true;
    // When not the console: the bytes a test feeds (input) or collects (output),
    // or the host's own descriptor when `host_descriptor` is set.
    bool host_descriptor = false;
    std::string bytes;
    std::size_t position = 0;
};

struct Dos {
    std::uint32_t tick_count = 0;  // BIOS ticks since midnight
    bool midnight_passed = false;
    std::vector<std::string> environment;
    bool break_checking = true;
    // The error code DOS hands its critical-error handler (INT 24h, low byte of DI).
    std::uint8_t critical_error_code = 0;
    StandardStream standard_input;
    StandardStream standard_output;
    // A replay's record of when the coming programs run by load-and-execute
    // ended, in emulated time: each is held until then instead of until the
    // host says it ended.
    std::deque<Counts> command_ends;
};

// INT 21h function 2Ch: the time of day, derived from the BIOS tick count.
struct TimeOfDay {
    int hour = 0, minute = 0, second = 0, hundredths = 0;
};
TimeOfDay dos_time_of_day(Machine& machine);
// BIOS tick count for a time of day given in hundredths of a second since midnight.
std::uint32_t ticks_from_hundredths(std::int64_t hundredths);

// Function 06h, direct console output: one byte to the console, as teletype
// output; on the graphics screen the glyph is drawn in `colour`.
void dos_console_output(Machine& machine, std::uint8_t character, std::uint8_t colour = 15);
// Writes to standard output (handle 1): the console, or the redirected target.
void dos_write_standard_output(Machine& machine, const std::string& bytes, std::uint8_t colour = 15);
// Reads one byte of redirected standard input; false at its end.
bool dos_read_standard_input(Machine& machine, std::uint8_t* byte);

}  // namespace karomix::machine
