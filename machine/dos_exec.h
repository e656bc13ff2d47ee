// DOS load-and-execute (INT 21h function 4B00h) on the host: a child program
// runs for real while the machine keeps running its events.
#pragma once
#include <cstdint>
#include <string>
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
// stand-in beside the running executable.
std::string dos_default_interpreter();

}  // namespace karomix::machine
