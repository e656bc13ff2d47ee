// The command interpreter that ships with the game. "/C COMMAND" runs one
// command and returns; with no arguments it reads commands from standard input
// until "exit" or the input's end (programs/interpreter.h has the rules).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "programs/interpreter.h"

extern char** environ;

namespace {

using namespace karomix::programs;

// The folder this interpreter was started from, where the intro is installed
// beside it; empty when the host cannot tell.
std::string own_folder() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    const std::string executable(path, static_cast<std::size_t>(n));
    return executable.substr(0, executable.find_last_of('/'));
}

void complain() {
    std::cout << bad_command << std::flush;
}

int run(const std::string& line) {
    const std::vector<std::string> words = words_of(line);
    if (words.empty()) return 0;
    const std::optional<std::string> program = find_program(words[0], std::getenv("PATH"), own_folder());
    if (!program) {
        complain();
        return 1;
    }
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    std::cout << std::flush;
    pid_t pid = 0;
    if (::posix_spawn(&pid, program->c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        complain();
        return 1;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int interactive() {
    std::string line;
    for (;;) {
        std::cout << prompt << std::flush;
        if (!std::getline(std::cin, line)) break;
        if (is_exit(words_of(line))) break;
        run(line);
    }
    std::cout << "\r\n" << std::flush;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return interactive();
    if (!is_run_and_return(argv[1])) {
        complain();
        return 1;
    }
    std::string command;
    for (int i = 2; i < argc; ++i) {
        if (i > 2) command += ' ';
        command += argv[i];
    }
    return run(command);
}
