// Reading the text grid back from a full screen: every shot of a headless run
// does it. And whole captured runs of the game: their memory, by their length.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/media/capture.h"
#include "machine/display.h"

extern char** environ;

namespace {

using namespace karomix;

void BM_TextGridOfAFullGraphicsScreen(benchmark::State& state) {
    machine::Display display;
    display.mode = machine::VideoMode::graphics_640x480;
    for (int row = 0; row < machine::text_rows_graphics_mode; ++row) {
        for (int column = 0; column < machine::text_columns; ++column) {
            machine::draw_glyph(display, row, column, static_cast<std::uint8_t>(33 + (row * 80 + column) % 94),
                                static_cast<std::uint8_t>(1 + column % 15));
        }
    }
    machine::ShownScreen screen;
    machine::copy_shown_screen(display, screen);
    for (auto _ : state) benchmark::DoNotOptimize(host::read_text_grid(screen));
}
BENCHMARK(BM_TextGridOfAFullGraphicsScreen);

void BM_RenderTextScreen(benchmark::State& state) {
    machine::ShownScreen screen;
    for (std::size_t i = 0; i < screen.cells.size(); ++i) {
        screen.cells[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 7)};
    }
    host::ColourPicture picture;
    for (auto _ : state) {
        host::render_picture(screen, picture, host::TextCursor::shown);
        benchmark::DoNotOptimize(picture.colours.data());
    }
}
BENCHMARK(BM_RenderTextScreen);

// A player who goes on through round after round, holding Y, with a shot
// every 20 emulated seconds, for `minutes`; then Q and N.
std::string rounds_script(int minutes) {
    std::string script = "4.5 type anna\\n\n+3 button left down\n+0.3 button left up\n+0.5 mouse 320 380\n20 down y\n";
    const int end = minutes * 60;
    for (int t = 40; t < end; t += 20) script += std::to_string(t) + " shot s" + std::to_string(t) + "\n";
    script += std::to_string(end) + " up y\n+10 press q\n+2 press n\n+2 quit\n";
    return script;
}

struct RunFigures {
    double wall_seconds = 0;
    double cpu_seconds = 0;
    long max_rss_kilobytes = 0;
    std::uintmax_t audio_bytes = 0;
    int exit_code = -1;
};

// The game as a player's process, headless and captured, in a fresh folder.
RunFigures run_captured_game(const std::filesystem::path& folder, const std::string& script) {
    namespace fs = std::filesystem;
    const fs::path binaries = KAROMIX_BINARY_DIR;
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(binaries / "opening.com", folder / "opening.com");
    std::ofstream(folder / "topscore.dat", std::ios::binary) << "\"Karo\"\r\n-99999\r\n2\r\n";
    std::ofstream(folder / "script.txt", std::ios::binary) << script;
    // No settings of the player's, from the environment or the settings file.
    std::vector<std::string> entries = {"KAROMIX_VIDEO=headless", "KAROMIX_SCRIPT=" + (folder / "script.txt").string(),
                                        "KAROMIX_CAPTURE=" + (folder / "capture").string(),
                                        "XDG_CONFIG_HOME=" + folder.string()};
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        if (entry.rfind("KAROMIX_", 0) != 0 && entry.rfind("COMSPEC=", 0) != 0 &&
            entry.rfind("XDG_CONFIG_HOME=", 0) != 0) {
            entries.push_back(entry);
        }
    }
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string program = (binaries / "karomix").string();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    RunFigures figures;
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) == 0) {
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        figures.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
        figures.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
        figures.max_rss_kilobytes = usage.ru_maxrss;
        figures.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    std::error_code ignored;
    figures.audio_bytes = fs::file_size(folder / "capture" / "audio.wav", ignored);
    fs::remove_all(folder, ignored);
    return figures;
}

void captured_game_benchmark(benchmark::State& state, const std::string& script) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("karomix_captured_game_" + std::to_string(::getpid()));
    RunFigures figures;
    for (auto _ : state) figures = run_captured_game(folder, script);
    if (figures.exit_code != 0) state.SkipWithError("the game did not end with exit code 0");
    state.counters["max_rss_MB"] = static_cast<double>(figures.max_rss_kilobytes) / 1024.0;
    state.counters["audio_wav_MB"] = static_cast<double>(figures.audio_bytes) / (1024.0 * 1024.0);
    state.counters["wall_s"] = figures.wall_seconds;
    state.counters["cpu_s"] = figures.cpu_seconds;
}

// The peak memory of a captured run stays the same whatever its length:
// compare max_rss_MB across the lengths. Wall and CPU time go together.
void BM_CapturedGame(benchmark::State& state) {
    const int minutes = static_cast<int>(state.range(0));
    captured_game_benchmark(state, rounds_script(minutes));
    state.counters["emulated_minutes"] = minutes;
}
BENCHMARK(BM_CapturedGame)->Arg(2)->Arg(15)->Arg(47)->Iterations(1)->Unit(benchmark::kMillisecond);

// The intro and a quit: what a short headless run costs beyond its work.
void BM_CapturedIntro(benchmark::State& state) { captured_game_benchmark(state, "1 shot intro\n+0.1 quit\n"); }
BENCHMARK(BM_CapturedIntro)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
