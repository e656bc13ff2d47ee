#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "machine/dos_exec.h"
#include "machine/machine.h"

namespace karomix::machine {

namespace {

constexpr const char* interpreter_name = "karomix-command";

std::string_view file_name_of(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

void ProgramRun::write_output(std::string_view bytes) {
    if (!machine.dos.standard_output.is_console) {
        dos_write_standard_output(machine, std::string(bytes), colour);
        return;
    }
    write_error(bytes);
}

void ProgramRun::write_error(std::string_view bytes) {
    for (char c : bytes) dos_console_output(machine, static_cast<std::uint8_t>(c), colour);
}

bool ProgramRun::read_input(char* byte) {
    std::uint8_t read = 0;
    if (!input_from_host || !dos_read_standard_input(machine, &read)) return false;
    *byte = static_cast<char>(read);
    return true;
}

void ProgramRun::linger(int milliseconds) {
    if (machine.on_host_wait) machine.on_host_wait(machine, milliseconds);
}

const char* ProgramRun::environment_value(std::string_view name) const {
    for (const std::string& entry : machine.dos.environment) {
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
            return entry.c_str() + name.size() + 1;
        }
    }
    return nullptr;
}

int dos_execute_in_process(Machine& machine, const ExecRequest& request) {
    machine.spend(Cost::dos_call);
    // The interpreter is part of this program; anything else must be a file
    // that names one of the programs that ship with the game.
    if (request.program != interpreter_name) {
        struct stat status {};
        if (::stat(request.program.c_str(), &status) != 0) {
            return errno == ENOTDIR ? dos_error::path_not_found : dos_error::file_not_found;
        }
        if (!S_ISREG(status.st_mode)) return dos_error::access_denied;
    }
    const ProgramMain main = in_process_program(file_name_of(request.program));
    if (main == nullptr) return dos_error::bad_format;
    // A replay holds the program for as long as it ran when recorded.
    std::optional<Counts> replayed_end;
    if (!machine.dos.command_ends.empty()) {
        replayed_end = machine.dos.command_ends.front();
        machine.dos.command_ends.pop_front();
    }
    const Dos& dos = machine.dos;
    ProgramRun run{machine, request.arguments, request.colour,
                   !dos.standard_input.is_console && dos.standard_input.host_descriptor};
    main(run);
    if (replayed_end && *replayed_end > machine.now()) {
        bool reached = false;
        machine.schedule(*replayed_end, [&reached](Machine&) { reached = true; });
        machine.wait_until([&] { return reached; });
    }
    if (machine.on_command_end) machine.on_command_end(machine);
    return 0;
}

#ifdef __EMSCRIPTEN__
int dos_execute(Machine& machine, const ExecRequest& request) { return dos_execute_in_process(machine, request); }

std::string dos_default_interpreter() { return interpreter_name; }
#endif

}  // namespace karomix::machine
