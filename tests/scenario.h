// Runs the whole game as a player's process would: headless, from a script, in
// a fresh folder, and gives back what it left. With KAROMIX_WASM_RUNNER set (the
// WebAssembly build of the runner, run by Node.js) each run is made by both
// builds in turn, everything they left must be the same to the byte, and the
// WebAssembly run's result is the one given back.
#pragma once
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace karomix::scenario {

namespace fs = std::filesystem;

inline fs::path binary_dir() { return KAROMIX_BINARY_DIR; }
inline fs::path source_dir() { return KAROMIX_SOURCE_DIR; }

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

struct Result {
    int exit_code = -1;
    fs::path folder;    // the game's current folder
    fs::path capture;   // the capture folder
    std::string standard_output;
    std::string standard_error;

    std::string shot_text(const std::string& name) const { return read_file(capture / (name + ".txt")); }
    // Row `row` (1-based) of a shot's text grid.
    std::string shot_row(const std::string& name, int row) const {
        std::istringstream in(shot_text(name));
        std::string line;
        for (int i = 0; i < row && std::getline(in, line); ++i) {
        }
        return line;
    }
    std::string file(const std::string& name) const { return read_file(folder / name); }
};

struct GameRun {
    std::string script;
    std::map<std::string, std::string> environment;  // added to or replacing the host's
    bool with_top_score = true;
    bool with_intro = true;
    std::string top_score = "\"Karo\"\r\n500\r\n2\r\n";
    std::string standard_input;  // when not empty, standard input is this file
    // Standard output goes to the null device, which the game takes for the
    // console, unless it is to be redirected to a file.
    bool redirect_output = false;
};

// The runner of the WebAssembly build, or empty.
inline std::string wasm_runner() {
    const char* runner = std::getenv("KAROMIX_WASM_RUNNER");
    return runner != nullptr ? runner : "";
}

// A fresh folder per run under the build folder, named for the test.
inline fs::path fresh_folder(const std::string& name) {
    fs::path folder = binary_dir() / (wasm_runner().empty() ? "scenarios" : "scenarios-wasm") / name;
    fs::remove_all(folder);
    fs::create_directories(folder / "capture");
    return folder;
}

// `wasm` empty: the native executable; else the WebAssembly runner under Node.js.
inline Result run_game_with(const std::string& name, const GameRun& run, const std::string& wasm) {
    Result result;
    result.folder = fresh_folder(name);
    result.capture = result.folder / "capture";
    if (run.with_top_score) write_file(result.folder / "topscore.dat", run.top_score);
    if (run.with_intro) fs::copy_file(binary_dir() / "opening.com", result.folder / "opening.com");
    write_file(result.folder / "script.txt", run.script);

    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    env.erase("COMSPEC");
    // The player's own settings file is not read: there is none in the run's folder.
    env["XDG_CONFIG_HOME"] = result.folder.string();
    env["KAROMIX_VIDEO"] = "headless";
    env["KAROMIX_SCRIPT"] = (result.folder / "script.txt").string();
    env["KAROMIX_CAPTURE"] = result.capture.string();
    for (const auto& [key, value] : run.environment) {
        if (value.empty() && key == "COMSPEC") continue;
        env[key] = value;
    }
    std::vector<std::string> entries;
    for (const auto& [key, value] : env) entries.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const fs::path out = result.folder / "stdout.txt", err = result.folder / "stderr.txt";
    const fs::path in = result.folder / "stdin.txt";
    if (!run.standard_input.empty()) write_file(in, run.standard_input);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, result.folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, run.standard_input.empty() ? "/dev/null" : in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, run.redirect_output ? out.c_str() : "/dev/null",
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string native = (binary_dir() / "karomix").string();
    const std::string node = "node";
    std::vector<char*> argv;
    if (wasm.empty()) {
        argv = {const_cast<char*>(native.c_str()), nullptr};
    } else {
        argv = {const_cast<char*>(node.c_str()), const_cast<char*>(wasm.c_str()), nullptr};
    }
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (run.redirect_output) result.standard_output = read_file(out);
    result.standard_error = read_file(err);
    return result;
}

// Every file under `folder`, by its path relative to it.
inline std::map<std::string, std::string> files_under(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = read_file(entry.path());
    }
    return files;
}

inline Result run_game(const std::string& name, const GameRun& run) {
    const std::string wasm = wasm_runner();
    if (wasm.empty()) return run_game_with(name, run, "");
    // Both runs in the same folder, so that no path they print differs.
    const Result native = run_game_with(name, run, "");
    const fs::path kept = native.folder.string() + ".native";
    fs::remove_all(kept);
    fs::rename(native.folder, kept);
    Result result = run_game_with(name, run, wasm);
    EXPECT_EQ(result.exit_code, native.exit_code) << name;
    auto expected = files_under(kept);
    auto got = files_under(result.folder);
    // The record's replay holds when each program the game ran ended, which
    // depends on the host (a process natively, a call in WebAssembly), and
    // names the build that wrote it.
    for (auto* files : {&expected, &got}) {
        if (auto replay = files->find("topscore.replay"); replay != files->end()) {
            std::istringstream in(replay->second);
            std::string kept_lines;
            for (std::string line; std::getline(in, line);) {
                if (!line.ends_with(" command-end") && !line.starts_with("checksum ") &&
                    !line.starts_with("0 set build ")) {
                    kept_lines += line + "\n";
                }
            }
            replay->second = kept_lines;
        }
    }
    for (const auto& [path, bytes] : expected) {
        const auto found = got.find(path);
        if (found == got.end()) {
            ADD_FAILURE() << name << ": the WebAssembly run left no " << path;
        } else if (found->second != bytes) {
            ADD_FAILURE() << name << ": " << path << " differs (" << found->second.size() << " bytes against "
                          << bytes.size() << " natively)";
        }
    }
    for (const auto& [path, bytes] : got) {
        if (!expected.count(path)) ADD_FAILURE() << name << ": only the WebAssembly run left " << path;
    }
    return result;
}

}  // namespace karomix::scenario
