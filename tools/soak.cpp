// Plays many headless games to find what ordinary tests do not:
//
//   karomix-soak games N [--jobs J] [--seed S] [--limit SECONDS] [--keep]
//     N seeded random games (keys, the game's own among them, Ctrl+C,
//     Ctrl+Break, Pause, mouse moves and buttons at random emulated times),
//     each in a fresh folder with the shipped record. Every game must end by
//     itself within the limit, with an exit code of the game's own, and leave
//     a record that reads back (or the shipped one untouched).
//   karomix-soak kills N [--jobs J] [--seed S]
//     N games that end in a new record, each killed (SIGKILL) at a random
//     moment, most of them inside the record's save or its replay's. Every
//     time the record must be the old one or the new one byte for byte, and
//     the pair of the record and its replay old/old, new/old or new/new (the
//     new replay verifying against the new record); a temporary file a kill
//     left must be gone after the next save, which must succeed.
//
// The game is the `karomix` beside this program (or --build DIR). A failing
// game's folder, with its script, is kept and named; the others are removed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/numbers.h"
#include "context/error.h"
#include "context/system.h"
#include "topscore/topscore.h"

extern char** environ;

namespace karomix::soak {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The game's own exit codes (README: 0 and 255). The host's codes 2 and 3 are
// for settings and a missing display, which a run here never has.
bool is_game_exit_code(int code) { return code == 0 || code == 255; }

constexpr std::string_view temporary_prefix = "topscore.dat.new.";
constexpr std::string_view replay_temporary_prefix = "topscore.replay.new.";

struct Options {
    std::string mode;
    int count = 0;
    int jobs = 8;
    std::uint64_t seed = 1;
    double limit_seconds = 120;
    fs::path build;
    bool keep = false;  // every game's folder stays, not only a failed one's
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::vector<std::string> temporaries_in(const fs::path& folder, std::string_view prefix = temporary_prefix) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) names.push_back(name);
    }
    return names;
}

// ---- Running one game ----------------------------------------------------

struct Game {
    fs::path folder;
    pid_t pid = -1;
    Clock::time_point started;
};

// Starts the game headless in `folder` (its own process group), with
// folder/script.txt. Nothing is captured: a game that hangs would fill the
// disk with its sound.
Game start_game(const Options& options, const fs::path& folder) {
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        if (!entry.starts_with("KAROMIX_") && !entry.starts_with("COMSPEC=")) entries.push_back(entry);
    }
    entries.push_back("KAROMIX_VIDEO=headless");
    entries.push_back("KAROMIX_SCRIPT=" + (folder / "script.txt").string());
    std::vector<char*> environment;
    for (std::string& entry : entries) environment.push_back(entry.data());
    environment.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, (folder / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const std::string program = (options.build / "karomix").string();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    Game game{folder, -1, Clock::now()};
    if (posix_spawn(&game.pid, program.c_str(), &actions, &attributes, argv, environment.data()) != 0) game.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return game;
}

struct Ending {
    bool hung = false;
    int signal = 0;     // the signal that ended it, 0 for an exit
    int exit_code = -1;
};

// Waits for the game to end; past the limit it is killed and counts as hung.
Ending wait_game(const Game& game, double limit_seconds) {
    Ending ending;
    int status = 0;
    const auto deadline = game.started + std::chrono::duration<double>(limit_seconds);
    while (true) {
        const pid_t done = ::waitpid(game.pid, &status, WNOHANG);
        if (done == game.pid) break;
        if (done < 0) return ending;
        if (Clock::now() > deadline && !ending.hung) {
            ending.hung = true;
            ::kill(-game.pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
    if (WIFEXITED(status)) ending.exit_code = WEXITSTATUS(status);
    return ending;
}

// Empty when the record reads back as the game reads it at its first round and
// compares it at its end; otherwise what went wrong.
std::string record_fault(const fs::path& folder) {
    static std::mutex one_at_a_time;  // the record is read from the current folder
    const std::lock_guard lock(one_at_a_time);
    const fs::path previous = fs::current_path();
    fs::current_path(folder);
    auto sys = make_headless_system();
    sys->process.output_redirected = true;
    sys->machine.dos.standard_output.is_console = false;
    std::string fault;
    try {
        Text name, score, level;
        load_top_score(sys, name, score, level);
        text_value(sys, score);
        text_value(sys, level);
    } catch (const ProcessExit&) {
        fault = "the record does not read back: " + sys->machine.dos.standard_output.bytes;
    }
    fs::current_path(previous);
    return fault;
}

fs::path fresh_folder(const fs::path& root, const std::string& name, const std::string& record,
                      const Options& options) {
    const fs::path folder = root / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    write_file(folder / "topscore.dat", record);
    fs::copy_file(options.build / "opening.com", folder / "opening.com");
    return folder;
}

// ---- Random games --------------------------------------------------------

class ScriptWriter {
public:
    explicit ScriptWriter(std::uint64_t seed) : random_(seed) {}

    std::string script() {
        // Most games start as a player would, so that they reach the field.
        if (chance(0.7)) {
            at(4.5 + uniform(0, 1));
            line("type " + name() + "\\n");
            at(now_ + 3 + uniform(0, 1));
            const char* button = chance(0.5) ? "left" : "right";
            line(std::string("button ") + button + " down");
            at(now_ + 0.3);
            line(std::string("button ") + button + " up");
        }
        const int events = 20 + static_cast<int>(random_() % 400);
        // About one game in three is broken off once: Ctrl+C, Ctrl+Break or the host's quit.
        const int broken_off_at = chance(0.35) ? static_cast<int>(random_() % events) : -1;
        for (int i = 0; i < events; ++i) {
            at(now_ + gap());
            if (i == broken_off_at) {
                const double kind = uniform(0, 1);
                if (kind < 0.4) with_ctrl("c");
                else if (kind < 0.8) with_ctrl("pause");  // Ctrl+Break
                else line("quit");
            } else {
                event();
            }
        }
        return text_.str();
    }

private:
    double uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(random_); }
    bool chance(double p) { return uniform(0, 1) < p; }
    template <std::size_t N>
    const char* pick(const char* const (&items)[N]) {
        return items[random_() % N];
    }

    // Mostly quick input, now and then a long wait (a round lasts a minute).
    double gap() {
        const double kind = uniform(0, 1);
        if (kind < 0.5) return uniform(0, 0.2);
        if (kind < 0.9) return uniform(0.2, 3);
        return uniform(3, 40);
    }
    void at(double time) { now_ = time; }
    void line(const std::string& event) {
        char time[32];
        std::snprintf(time, sizeof time, "%.3f", now_);
        text_ << time << ' ' << event << '\n';
        now_ += 0.001;  // printed to the millisecond: the next line never goes back
    }
    void with_ctrl(const char* key) {
        line("down lctrl");
        at(now_ + 0.02);
        line(std::string("press ") + key);
        at(now_ + 0.06);
        line("up lctrl");
    }
    std::string name() {
        static const char* const names[] = {"anna", "Bo", "x", "a b", "7up", "Zed", "Karo", "0", "mmmmmmmmmmmmmmmmmmmmmm"};
        return pick(names);
    }
    void event() {
        static const char* const game_keys[] = {"s", "q", "y", "n", "enter", "space", "esc", "a", "z", "1", "backspace",
                                                "tab", "up", "left", "f1", "kpenter", "del", "capslock", "numlock"};
        static const char* const buttons[] = {"left", "right", "middle"};
        const double kind = uniform(0, 1);
        if (kind < 0.30) {
            line(std::string("press ") + pick(game_keys));
        } else if (kind < 0.36) {
            const char* const shifted[] = {"q", "y", "n", "s"};
            line("down lshift");
            at(now_ + 0.02);
            line(std::string("press ") + pick(shifted));
            at(now_ + 0.06);
            line("up lshift");
        } else if (kind < 0.40) {
            const char* key = pick(game_keys);
            line(std::string("down ") + key);
            at(now_ + uniform(0, 2));  // held long enough to repeat
            line(std::string("up ") + key);
        } else if (kind < 0.44) {
            line("type " + name() + (chance(0.7) ? "\\n" : ""));
        } else if (kind < 0.47) {
            line("press pause");
        } else if (kind < 0.50) {
            with_ctrl("numlock");
        } else if (kind < 0.51) {
            with_ctrl("printscreen");
        } else if (kind < 0.80) {
            line("mouse " + std::to_string(static_cast<int>(uniform(-50, 700))) + " " +
                 std::to_string(static_cast<int>(uniform(-50, 530))));
        } else {
            line(std::string("button ") + pick(buttons) + (chance(0.5) ? " down" : " up"));
        }
    }

    std::mt19937_64 random_;
    double now_ = 0;
    std::ostringstream text_;
};

struct Tally {
    std::mutex mutex;
    std::vector<std::string> failures;
    std::atomic<int> done{0};
    std::atomic<int> saved{0};  // games that left a new record
    std::array<std::atomic<int>, 256> exits{};

    void fail(const std::string& what) {
        const std::lock_guard lock(mutex);
        failures.push_back(what);
    }
};

// Runs `trial(i)` for i in [0, count) on `jobs` threads.
template <typename Trial>
void run_trials(int count, int jobs, Trial&& trial) {
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int j = 0; j < std::max(1, jobs); ++j) {
        threads.emplace_back([&] {
            for (int i; (i = next++) < count;) trial(i);
        });
    }
    for (std::thread& thread : threads) thread.join();
}

int random_games(const Options& options, const fs::path& root) {
    const std::string shipped = read_file(fs::path(KAROMIX_SOURCE_DIR) / "data" / "topscore.dat");
    Tally tally;
    run_trials(options.count, options.jobs, [&](int i) {
        const std::uint64_t seed = options.seed + static_cast<std::uint64_t>(i);
        const fs::path folder = fresh_folder(root, "game-" + std::to_string(seed), shipped, options);
        write_file(folder / "script.txt", ScriptWriter(seed).script());
        const Game game = start_game(options, folder);
        std::string fault;
        if (game.pid < 0) {
            fault = "did not start";
        } else {
            const Ending ending = wait_game(game, options.limit_seconds);
            if (ending.hung) {
                fault = "still running after " + std::to_string(static_cast<int>(options.limit_seconds)) + " s";
            } else if (ending.signal != 0) {
                fault = "ended by signal " + std::to_string(ending.signal);
            } else if (!is_game_exit_code(ending.exit_code)) {
                fault = "exit code " + std::to_string(ending.exit_code);
            } else {
                ++tally.exits[static_cast<std::size_t>(ending.exit_code)];
            }
        }
        if (fault.empty() && !temporaries_in(folder).empty()) fault = "a temporary file was left";
        if (fault.empty() && read_file(folder / "topscore.dat") != shipped) {
            ++tally.saved;
            fault = record_fault(folder);
        }
        if (fault.empty()) {
            if (!options.keep) fs::remove_all(folder);
        } else {
            tally.fail("game " + std::to_string(seed) + ": " + fault + " (kept in " + folder.string() + ")");
        }
        ++tally.done;
    });
    for (const std::string& failure : tally.failures) std::printf("%s\n", failure.c_str());
    std::printf("random games: %d played (seeds %llu to %llu), %zu failed; exit code 0: %d, 255: %d; "
                "%d saved a new record\n",
                tally.done.load(), static_cast<unsigned long long>(options.seed),
                static_cast<unsigned long long>(options.seed + options.count - 1), tally.failures.size(),
                tally.exits[0].load(), tally.exits[255].load(), tally.saved.load());
    return tally.failures.empty() ? 0 : 1;
}

// ---- Killed saves ---------------------------------------------------------

// A game that ends at once with a score above the record: the name, the easy
// game, Q to stop the round, N for no other game; the record is saved then.
constexpr const char* record_game_script =
    "4.5 type anna\\n\n+3 button left down\n+0.3 button left up\n+1 press q\n+1 press n\n";
const std::string old_record = "\"Karo\"\r\n-99999\r\n2\r\n";
const std::string old_replay = "the old record's replay\n";

// Whether `karomix --verify topscore.replay topscore.dat` in `folder` verifies the pair.
bool pair_verifies(const Options& options, const fs::path& folder) {
    const std::string program = (options.build / "karomix").string();
    const std::string replay = (folder / "topscore.replay").string(), record = (folder / "topscore.dat").string();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--verify"), const_cast<char*>(replay.c_str()),
                    const_cast<char*>(record.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int status = 0;
    const bool ran = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) == 0 &&
                     ::waitpid(pid, &status, 0) == pid;
    posix_spawn_file_actions_destroy(&actions);
    return ran && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Watches a folder for the save: its temporary file made, then renamed.
class SaveWatch {
public:
    explicit SaveWatch(const fs::path& folder) : descriptor_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (descriptor_ >= 0) ::inotify_add_watch(descriptor_, folder.c_str(), IN_CREATE | IN_MOVED_TO);
    }
    ~SaveWatch() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    SaveWatch(const SaveWatch&) = delete;
    SaveWatch& operator=(const SaveWatch&) = delete;

    // Waits up to `milliseconds` for news of the folder.
    void wait(int milliseconds) {
        pollfd waiting{descriptor_, POLLIN, 0};
        if (::poll(&waiting, 1, milliseconds) <= 0) return;
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        while ((n = ::read(descriptor_, buffer, sizeof buffer)) > 0) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                const std::string_view name = event->len > 0 ? event->name : "";
                if ((event->mask & IN_CREATE) && name.starts_with(temporary_prefix) && !started) {
                    started = true;
                    started_at = Clock::now();
                }
                if ((event->mask & IN_MOVED_TO) && name == top_score_file_name && !renamed) {
                    renamed = true;
                    renamed_at = Clock::now();
                }
                if ((event->mask & IN_CREATE) && name.starts_with(replay_temporary_prefix) && !replay_started) {
                    replay_started = true;
                    replay_started_at = Clock::now();
                }
                if ((event->mask & IN_MOVED_TO) && name == "topscore.replay" && !replay_renamed) {
                    replay_renamed = true;
                    replay_renamed_at = Clock::now();
                }
                p += sizeof(inotify_event) + event->len;
            }
        }
    }

    bool started = false, renamed = false, replay_started = false, replay_renamed = false;
    Clock::time_point started_at, renamed_at, replay_started_at, replay_renamed_at;

private:
    int descriptor_;
};

// The game yields to the thread watching it, which then wakes at once when the
// save starts, on a busy machine too.
void yield_to_watcher(const Game& game) { ::setpriority(PRIO_PROCESS, static_cast<id_t>(game.pid), 15); }

struct Reference {
    std::string new_record;
    double run_seconds = 0;   // start to exit
    double save_seconds = 0;  // the temporary file's creation to its rename
    double replay_save_seconds = 0;  // the same for the record's replay
};

// One game played to its end, watched: what the record becomes and how long it takes.
bool measure_reference(const Options& options, const fs::path& root, Reference* reference) {
    const fs::path folder = fresh_folder(root, "reference", old_record, options);
    write_file(folder / "script.txt", record_game_script);
    SaveWatch watch(folder);
    const Game game = start_game(options, folder);
    if (game.pid < 0) return false;
    yield_to_watcher(game);
    int status = 0;
    while (::waitpid(game.pid, &status, WNOHANG) == 0) watch.wait(1);
    const auto ended = Clock::now();
    watch.wait(0);
    reference->new_record = read_file(folder / "topscore.dat");
    reference->run_seconds = std::chrono::duration<double>(ended - game.started).count();
    if (!watch.started || !watch.renamed || !watch.replay_started || !watch.replay_renamed) return false;
    reference->save_seconds = std::chrono::duration<double>(watch.renamed_at - watch.started_at).count();
    reference->replay_save_seconds =
        std::chrono::duration<double>(watch.replay_renamed_at - watch.replay_started_at).count();
    const bool sound = WIFEXITED(status) && WEXITSTATUS(status) == 0 && reference->new_record != old_record &&
                       temporaries_in(folder).empty() && temporaries_in(folder, replay_temporary_prefix).empty() &&
                       pair_verifies(options, folder);
    if (sound) fs::remove_all(folder);
    return sound;
}

int killed_saves(const Options& options, const fs::path& root) {
    // The median of a few unkilled games: one slow moment does not set the spans.
    std::vector<Reference> measured(7);
    bool sound = true;
    for (Reference& one : measured) sound = sound && measure_reference(options, root, &one);
    auto median = [&](double Reference::*field) {
        std::vector<double> values;
        for (const Reference& one : measured) values.push_back(one.*field);
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        return values[values.size() / 2];
    };
    Reference reference = measured.front();
    reference.run_seconds = median(&Reference::run_seconds);
    reference.save_seconds = median(&Reference::save_seconds);
    reference.replay_save_seconds = median(&Reference::replay_save_seconds);
    for (const Reference& one : measured) {
        if (one.new_record != reference.new_record) sound = false;
    }
    if (!sound) {
        std::printf("killed saves: the unkilled game does not save a new record (kept in %s)\n",
                    (root / "reference").c_str());
        return 1;
    }
    Tally tally;
    std::atomic<int> before_save{0}, inside_save{0}, after_save{0}, ended_first{0}, removed_later{0};
    std::atomic<int> replay_old{0}, replay_new{0}, inside_replay_save{0};
    run_trials(options.count, options.jobs, [&](int i) {
        const std::uint64_t seed = options.seed + static_cast<std::uint64_t>(i);
        std::mt19937_64 random(seed);
        auto uniform = [&](double high) { return std::uniform_real_distribution<double>(0, high)(random); };
        const fs::path folder = fresh_folder(root, "kill-" + std::to_string(seed), old_record, options);
        write_file(folder / "script.txt", record_game_script);
        write_file(folder / "topscore.replay", old_replay);
        // Half the kills wait for the record's save to start, half of them no
        // longer, the others a random part of its span; three in ten wait for
        // the replay's save so; the rest fall anywhere in the run.
        const double kind = uniform(1);
        const bool into_replay_save = kind >= 0.5 && kind < 0.8;
        const bool into_save = kind < 0.8;
        const double delay = kind < 0.25 || (kind >= 0.5 && kind < 0.65) ? 0
                             : kind < 0.5                               ? uniform(reference.save_seconds * 1.5)
                             : into_replay_save                         ? uniform(reference.replay_save_seconds * 1.5)
                                                                        : uniform(reference.run_seconds * 1.1);
        SaveWatch watch(folder);
        const Game game = start_game(options, folder);
        if (game.pid < 0) {
            tally.fail("kill " + std::to_string(seed) + ": did not start");
            return;
        }
        yield_to_watcher(game);
        int status = 0;
        bool exited = false;
        const auto limit = game.started + std::chrono::duration<double>(options.limit_seconds);
        while (true) {
            if (::waitpid(game.pid, &status, WNOHANG) == game.pid) {
                exited = true;
                break;
            }
            const auto now = Clock::now();
            if (now > limit) break;
            if ((into_replay_save && !watch.replay_started) || (into_save && !watch.started)) {
                watch.wait(1);
                continue;
            }
            const auto from = into_replay_save ? watch.replay_started_at : into_save ? watch.started_at : game.started;
            const auto left_to_wait = from + std::chrono::duration<double>(delay) - now;
            if (left_to_wait <= Clock::duration::zero()) break;
            // Spin through the last milliseconds: a save lasts only a few.
            if (left_to_wait > std::chrono::milliseconds(3)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!exited) {
            ::kill(-game.pid, SIGKILL);
            ::waitpid(game.pid, &status, 0);
        }
        std::string fault;
        const std::string record = read_file(folder / "topscore.dat");
        const bool left = !temporaries_in(folder).empty();
        if (exited) {
            ++ended_first;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fault = "ended by itself, but not with exit code 0";
        }
        if (record == reference.new_record) {
            ++after_save;
        } else if (record == old_record) {
            ++(left ? inside_save : before_save);
        } else {
            fault = "the record is neither the old nor the new one";
        }
        if (fault.empty() && left && record == reference.new_record) fault = "a temporary file beside the new record";
        // The pair: old/old, new/old or new/new.
        const std::string replay = read_file(folder / "topscore.replay");
        const bool replay_left = !temporaries_in(folder, replay_temporary_prefix).empty();
        if (replay_left) ++inside_replay_save;
        if (fault.empty()) {
            if (replay == old_replay) {
                ++replay_old;
            } else if (record == reference.new_record && pair_verifies(options, folder)) {
                ++replay_new;
            } else {
                fault = record == old_record ? "a new replay beside the old record"
                                             : "the replay is neither the old one nor the new record's";
            }
        }
        if (fault.empty() && replay_left && !left) {
            // The next save of a record takes the replay's leftover away: the old record is put back for it.
            write_file(folder / "topscore.dat", old_record);
            write_file(folder / "script.txt", record_game_script);
            const Game next = start_game(options, folder);
            const Ending ending = wait_game(next, options.limit_seconds);
            if (ending.hung || ending.exit_code != 0) {
                fault = "the game after a kill in the replay's save did not end normally";
            } else if (!temporaries_in(folder, replay_temporary_prefix).empty()) {
                fault = "the next save left the killed replay's temporary file";
            } else if (!pair_verifies(options, folder)) {
                fault = "the next save's replay does not verify against its record";
            }
        }
        if (fault.empty() && left) {
            // The next game saves, and its save takes the leftover away.
            write_file(folder / "script.txt", record_game_script);
            const Game next = start_game(options, folder);
            const Ending ending = wait_game(next, options.limit_seconds);
            if (ending.hung || ending.exit_code != 0) {
                fault = "the next game did not end normally";
            } else if (read_file(folder / "topscore.dat") != reference.new_record) {
                fault = "the next game did not save its record";
            } else if (!temporaries_in(folder).empty()) {
                fault = "the next save left the killed save's temporary file";
            } else {
                ++removed_later;
            }
        }
        if (fault.empty()) {
            fs::remove_all(folder);
        } else {
            tally.fail("kill " + std::to_string(seed) + ": " + fault + " (kept in " + folder.string() + ")");
        }
        ++tally.done;
    });
    for (const std::string& failure : tally.failures) std::printf("%s\n", failure.c_str());
    std::printf("killed saves: %d games (seeds %llu to %llu), %zu failed; killed before the save %d, inside it "
                "(a temporary file left, removed by the next save %d) %d, after the rename %d (%d of them had ended "
                "before the kill); the replay old %d, new %d, killed inside its save %d\n",
                tally.done.load(), static_cast<unsigned long long>(options.seed),
                static_cast<unsigned long long>(options.seed + options.count - 1), tally.failures.size(),
                before_save.load(), removed_later.load(), inside_save.load(), after_save.load(), ended_first.load(),
                replay_old.load(), replay_new.load(), inside_replay_save.load());
    return tally.failures.empty() ? 0 : 1;
}

int usage() {
    std::fprintf(stderr, "usage: karomix-soak games|kills N [--jobs J] [--seed S] [--limit SECONDS] [--build DIR] [--keep]\n");
    return 2;
}

}  // namespace
}  // namespace karomix::soak

int main(int argc, char** argv) {
    using namespace karomix::soak;
    if (argc < 3) return usage();
    Options options;
    options.mode = argv[1];
    options.count = std::atoi(argv[2]);
    options.build = fs::canonical("/proc/self/exe").parent_path();
    for (int i = 3; i < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--keep") {
            options.keep = true;
            --i;
            continue;
        }
        if (i + 1 >= argc) return usage();
        if (option == "--jobs") options.jobs = std::atoi(argv[i + 1]);
        else if (option == "--seed") options.seed = std::strtoull(argv[i + 1], nullptr, 10);
        else if (option == "--limit") options.limit_seconds = std::atof(argv[i + 1]);
        else if (option == "--build") options.build = fs::absolute(argv[i + 1]);
        else return usage();
    }
    if (options.count <= 0 || (options.mode != "games" && options.mode != "kills")) return usage();
    char pattern[] = "/tmp/karomix-soak-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const fs::path root = pattern;
    const int result = options.mode == "games" ? random_games(options, root) : killed_saves(options, root);
    std::error_code ignored;
    if (result == 0 && !options.keep) fs::remove_all(root, ignored);
    if (options.keep) std::printf("folders kept in %s\n", root.c_str());
    return result;
}
