// The executable's command line. The game reads no arguments of its own: the
// host takes a few forms that answer and end, or that check and play replays.
#pragma once
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace karomix::host {

enum class CommandForm {
    play,     // no arguments: the game, with the settings of the environment and the file
    help,     // --help
    version,  // --version
    verify,   // --verify FILE [RECORD]
    watch,    // --watch FILE
};

struct CommandLine {
    CommandForm form = CommandForm::play;
    std::string file;    // --verify and --watch: the replay
    std::string record;  // --verify: the record file it should leave; empty: none given
};

// An argument the command line does not take; `what()` says which and why.
struct CommandLineError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The arguments after the program's name. Throws CommandLineError.
CommandLine parse_command_line(std::span<const std::string_view> arguments);

// "usage: karomix [--help | --version | --verify FILE [RECORD] | --watch FILE]"
std::string_view usage_line();
// What --help prints: the usage line and a line for each form.
std::string help_text();
// What --version prints: "karomix VERSION".
std::string version_line();

}  // namespace karomix::host
