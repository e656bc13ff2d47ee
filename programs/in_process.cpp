// The programs that ship with the game, run inside the game's process where no
// process can be started (the WebAssembly builds): the same output as the
// programs started on the host.
#include <string>

#include "machine/dos_exec.h"
#include "programs/interpreter.h"
#include "programs/intro.h"

namespace karomix::machine {

namespace {

using namespace karomix::programs;

int intro(ProgramRun& run) {
    for (const char* line : intro_lines()) {
        run.write_output(line);
        run.write_output("\r\n");
    }
    run.linger(intro_linger_milliseconds);
    return 0;
}

int run_line(ProgramRun& run, const std::string& line) {
    const std::vector<std::string> words = words_of(line);
    if (words.empty()) return 0;
    const std::optional<std::string> program = find_program(words[0], run.environment_value("PATH"));
    const ProgramMain main = program ? in_process_program(program->substr(program->find_last_of('/') + 1)) : nullptr;
    if (main == nullptr) {
        run.write_output(bad_command);
        return 1;
    }
    ProgramRun child{run.machine, {words.begin() + 1, words.end()}, run.colour, run.input_from_host};
    return main(child);
}

int interpreter(ProgramRun& run) {
    if (run.arguments.empty()) {
        for (;;) {
            run.write_output(prompt);
            std::string line;
            char c = 0;
            bool got = false;
            while (run.read_input(&c)) {
                got = true;
                if (c == '\n') break;
                line += c;
            }
            if (!got || is_exit(words_of(line))) break;
            run_line(run, line);
        }
        run.write_output("\r\n");
        return 0;
    }
    if (!is_run_and_return(run.arguments[0])) {
        run.write_output(bad_command);
        return 1;
    }
    std::string command;
    for (std::size_t i = 1; i < run.arguments.size(); ++i) {
        if (i > 1) command += ' ';
        command += run.arguments[i];
    }
    return run_line(run, command);
}

}  // namespace

ProgramMain in_process_program(std::string_view file_name) {
    if (file_name == "karomix-command") return interpreter;
    if (file_name == "opening.com") return intro;
    return nullptr;
}

}  // namespace karomix::machine
