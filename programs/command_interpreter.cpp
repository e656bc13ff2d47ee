// The command interpreter that ships with the game. "/C COMMAND" runs one
// command and returns; with no arguments it reads commands from standard input
// until "exit" or the input's end. A command is a program name and blank-
// separated arguments; the program is looked for in the current folder first,
// then on PATH. Nothing else of a shell is interpreted.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr const char* bad_command = "Bad command or file name\r\n";

std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    for (char c : line) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

bool is_program(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> find_program(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        if (is_program(name)) return name;
        return std::nullopt;
    }
    if (is_program("./" + name)) return "./" + name;
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::string folders(path);
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = folders.find(':', start);
        const std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty entry of PATH stands for the current folder.
        const std::string candidate = folder.empty() ? "./" + name : folder + "/" + name;
        if (is_program(candidate)) return candidate;
        if (end == std::string::npos) return std::nullopt;
        start = end + 1;
    }
}

void complain() {
    std::cout << bad_command << std::flush;
}

int run(const std::string& line) {
    const std::vector<std::string> words = words_of(line);
    if (words.empty()) return 0;
    const std::optional<std::string> program = find_program(words[0]);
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
        std::cout << "> " << std::flush;
        if (!std::getline(std::cin, line)) break;
        const std::vector<std::string> words = words_of(line);
        if (words.size() == 1 && (words[0] == "exit" || words[0] == "EXIT")) break;
        run(line);
    }
    std::cout << "\r\n" << std::flush;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return interactive();
    const std::string option = argv[1];
    if (option != "/C" && option != "/c") {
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
