#include "host/session/command_line.h"

#include "host/session/shown_text.h"

namespace karomix::host {

namespace {

struct Form {
    std::string_view option;
    CommandForm form;
    int least, most;  // how many operands follow it
};

constexpr Form forms[] = {
    {"--help", CommandForm::help, 0, 0},
    {"--version", CommandForm::version, 0, 0},
    {"--verify", CommandForm::verify, 1, 2},
    {"--watch", CommandForm::watch, 1, 1},
};

}  // namespace

CommandLine parse_command_line(std::span<const std::string_view> arguments) {
    CommandLine command;
    if (arguments.empty()) return command;
    const std::string_view first = arguments.front();
    for (const Form& form : forms) {
        if (first != form.option) continue;
        const std::size_t operands = arguments.size() - 1;
        if (operands < static_cast<std::size_t>(form.least)) {
            throw CommandLineError(std::string(first) + " needs a file");
        }
        if (operands > static_cast<std::size_t>(form.most)) {
            throw CommandLineError("unexpected argument after " + std::string(first) + ": " +
                                   shown(arguments[static_cast<std::size_t>(form.most) + 1]));
        }
        command.form = form.form;
        if (operands >= 1) command.file = arguments[1];
        if (operands >= 2) command.record = arguments[2];
        return command;
    }
    throw CommandLineError("unknown argument " + shown(first) +
                           " (the settings are in the environment and karomix.conf, see karomix(6))");
}

std::string_view usage_line() { return "usage: karomix [--help | --version | --verify FILE [RECORD] | --watch FILE]"; }

std::string help_text() {
    return std::string(usage_line()) +
           "\n"
           "Plays KAROMIX v" KAROMIX_VERSION_TEXT " in a window; the settings are in the environment (KAROMIX_*)\n"
           "and in ~/.config/karomix/karomix.conf (see karomix(6)).\n"
           "  --help                  this text\n"
           "  --version               the version\n"
           "  --verify FILE [RECORD]  play the replay FILE headless and check the result it claims\n"
           "                          (and that it leaves the record file RECORD)\n"
           "  --watch FILE            play the replay FILE in the window\n";
}

std::string version_line() { return "karomix " KAROMIX_VERSION_TEXT; }

}  // namespace karomix::host
