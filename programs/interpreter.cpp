#include "programs/interpreter.h"

#include <sys/stat.h>
#include <unistd.h>

namespace karomix::programs {

namespace {

bool is_program(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::vector<std::string> words_of(std::string_view line) {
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

std::optional<std::string> find_program(const std::string& name, const char* path, const std::string& own_folder) {
    if (name.find('/') != std::string::npos) {
        if (is_program(name)) return name;
        return std::nullopt;
    }
    if (is_program("./" + name)) return "./" + name;
    if (path != nullptr) {
        const std::string folders(path);
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = folders.find(':', start);
            const std::string folder =
                folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
            // An empty entry of PATH stands for the current folder.
            const std::string candidate = folder.empty() ? "./" + name : folder + "/" + name;
            if (is_program(candidate)) return candidate;
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    if (!own_folder.empty() && is_program(own_folder + "/" + name)) return own_folder + "/" + name;
    return std::nullopt;
}

bool is_run_and_return(std::string_view option) { return option == "/C" || option == "/c"; }

bool is_exit(const std::vector<std::string>& words) {
    return words.size() == 1 && (words[0] == "exit" || words[0] == "EXIT");
}

}  // namespace karomix::programs
