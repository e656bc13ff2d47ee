// DOS load-and-execute (INT 21h function 4B00h) on the host: a child program
// runs for real while the machine keeps running its events.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace karomix::machine {

class Machine;

// DOS error codes of a failed start.
namespace dos_error {
constexpr int file_not_found = 2;
constexpr int path_not_found = 3;
constexpr int too_many_open_files = 4;
constexpr int access_denied = 5;
constexpr int not_enough_memory = 8;
constexpr int bad_environment = 10;
constexpr int bad_format = 11;
}  // namespace dos_error

struct ExecRequest {
    std::string program;                 // host path, used as given (no search)
    std::vector<std::string> arguments;  // each handed over as one argument, never through a shell
    std::uint8_t colour = 15;            // glyph colour of its console output on the graphics screen
};

// Runs the program with a copy of the machine's environment and waits until it
// ends; 0, or the DOS error code when it cannot be started. Its console output
// (standard error, and standard output unless that is redirected) is written by
// the teletype on the screen that shows; redirected standard output goes where
// the machine's goes. Standard input is the machine's when that is a
// redirected host descriptor, else empty. With a host sync hook (the window)
// emulated time meanwhile advances about as fast as real time and every due
// event runs; if an event ends the process (a quit request) the program is
// stopped. Without one (headless) only the output's cost moves the clock, so
// a headless run does not depend on how long the program took. The program
// can wait in the machine's time through the BIOS wait of program_wait.h.
// A time waiting in `dos.command_ends` (a replay) overrides both: the
// program runs as headless and the clock then advances to that time.
int dos_execute(Machine& machine, const ExecRequest& request);

// The host program that stands for "\COMMAND.COM": the command interpreter
// stand-in beside the running executable (in-process builds: its name alone).
std::string dos_default_interpreter();

// Where no process can be started (the WebAssembly builds), dos_execute runs
// the programs that ship with the game inside this process, found by their
// file name; what they write goes where a started child's output would go.
struct ProgramRun {
    Machine& machine;
    std::vector<std::string> arguments;  // after the program's own name
    std::uint8_t colour = 15;
    bool input_from_host = false;

    void write_output(std::string_view bytes);  // standard output
    void write_error(std::string_view bytes);   // standard error: the console
    // One byte of standard input; false at its end (a console gives none).
    bool read_input(char* byte);
    // Stays about `milliseconds` of real time with emulated time standing
    // still, as a started program does headless, so that a page and a
    // headless run of one script stay the same (Machine::on_host_wait).
    void linger(int milliseconds);
    // The value of an entry of the environment the program was given; null if none.
    const char* environment_value(std::string_view name) const;
};
using ProgramMain = int (*)(ProgramRun& run);

// The in-process program of that file name, or null; defined beside the programs.
ProgramMain in_process_program(std::string_view file_name);

// dos_execute of an in-process build.
int dos_execute_in_process(Machine& machine, const ExecRequest& request);

}  // namespace karomix::machine
