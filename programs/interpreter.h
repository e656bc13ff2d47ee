// The rules of the command interpreter that ships with the game: a command is
// a program name and blank-separated arguments; the program is looked for in
// the current folder first, then on PATH, then in the interpreter's own folder,
// where the programs that ship with it are installed. Nothing else of a shell
// is interpreted.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace karomix::programs {

constexpr std::string_view bad_command = "Bad command or file name\r\n";
constexpr std::string_view prompt = "> ";

std::vector<std::string> words_of(std::string_view line);
// The path to start for `name`, given the value of PATH (null: none) and the
// folder searched after it (empty: none).
std::optional<std::string> find_program(const std::string& name, const char* path,
                                        const std::string& own_folder = {});
// "/C" or "/c": run one command and return.
bool is_run_and_return(std::string_view option);
// "exit" or "EXIT" alone ends the interactive loop.
bool is_exit(const std::vector<std::string>& words);

}  // namespace karomix::programs
