// Records that prove themselves: the record's replay left beside it, the
// corpus of replays every build must keep verifying, and `karomix --verify`
// against replays a cheater edited.
#include <gtest/gtest.h>
#include <signal.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>

#include "host/session/sha256.h"
#include "tests/scenario.h"

namespace karomix::scenario {
namespace {

// Apart from the WebAssembly variant's, which may run at the same time.
fs::path verify_root() { return binary_dir() / (wasm_runner().empty() ? "replay-verify" : "replay-verify-wasm"); }

struct Command {
    int exit_code = -1;
    std::string standard_output, standard_error;
};

// Runs `karomix ARGUMENTS` (or the WebAssembly runner under Node.js) in
// `folder`, with `temporary` as its TMPDIR; a run past `limit_seconds` is
// killed and gives -1.
Command run_karomix(const std::vector<std::string>& arguments, const fs::path& folder, const fs::path& temporary,
                    const std::string& wasm = "", const std::vector<std::string>& extra_environment = {},
                    int limit_seconds = 120) {
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        if (!entry.starts_with("KAROMIX_") && !entry.starts_with("TMPDIR=") && !entry.starts_with("COMSPEC=")) {
            entries.push_back(entry);
        }
    }
    entries.push_back("TMPDIR=" + temporary.string());
    entries.push_back("XDG_CONFIG_HOME=" + temporary.string());
    for (const std::string& entry : extra_environment) entries.push_back(entry);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> words;
    if (wasm.empty()) {
        words.push_back((binary_dir() / "karomix").string());
    } else {
        words = {"node", wasm};
    }
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    // Its output goes beside the folders the test watches.
    static std::atomic<int> runs{0};
    const fs::path logs = verify_root() / "logs";
    fs::create_directories(logs);
    const std::string number = std::to_string(::getpid()) + "-" + std::to_string(runs++);
    const fs::path out = logs / (number + ".out"), err = logs / (number + ".err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Command command;
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                status = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (status != -1) command.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    command.standard_output = read_file(out);
    command.standard_error = read_file(err);
    fs::remove(out);
    fs::remove(err);
    return command;
}

// The verification line without its timing, which differs from run to run.
std::string without_timing(std::string line) {
    const std::size_t checked = line.rfind(" (checked in ");
    return checked == std::string::npos ? line : line.substr(0, checked);
}

std::vector<fs::path> corpus() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(source_dir() / "tests" / "replays")) {
        if (entry.path().extension() == ".replay") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines as a replay again, its checksum line recomputed over them.
std::string with_checksum(std::vector<std::string> lines) {
    if (!lines.empty() && lines.back().starts_with("checksum ")) lines.pop_back();
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text + "checksum " + host::sha256_hex(text) + "\n";
}

fs::path fresh(const std::string& name) {
    const fs::path folder = verify_root() / name;
    fs::remove_all(folder);
    fs::create_directories(folder / "tmp");
    return folder;
}

TEST(Replay, EveryReplayOfTheCorpusVerifiesNativelyAndUnderNodeJsWithTheSameLine) {
    const std::string wasm = wasm_runner();
    const auto files = corpus();
    ASSERT_GE(files.size(), 8u);
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const fs::path folder = fresh("corpus-" + file.stem().string());
        const Command native = run_karomix({"--verify", file.string()}, folder, folder / "tmp");
        EXPECT_EQ(native.exit_code, 0) << native.standard_output << native.standard_error;
        EXPECT_TRUE(native.standard_output.starts_with("verified: ")) << native.standard_output;
        EXPECT_EQ(native.standard_error, "");
        if (!wasm.empty()) {
            const Command node = run_karomix({"--verify", file.string()}, folder, folder / "tmp", wasm);
            EXPECT_EQ(node.exit_code, 0) << node.standard_error;
            EXPECT_EQ(without_timing(node.standard_output), without_timing(native.standard_output));
        }
        EXPECT_TRUE(fs::is_empty(folder / "tmp"));  // the private folder went
    }
}

TEST(Replay, TenMinutesOfPlayDeflateToAtMost32KB) {
    const std::string text = read_file(source_dir() / "tests" / "replays" / "easy-long.replay");
    z_stream stream{};
    ASSERT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);  // raw deflate
    std::string packed(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = static_cast<uInt>(packed.size());
    ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    const std::size_t size = stream.total_out;
    deflateEnd(&stream);
    // The replay holds more than ten minutes: its last record line is past them.
    const auto lines = lines_of(text);
    const std::string last_event = lines[lines.size() - 2];
    EXPECT_GT(std::stod(last_event.substr(0, last_event.find(' '))), 600.0);
    EXPECT_LE(size, 32u * 1024) << text.size() << " bytes raw";
}

const std::string record_game =
    "4.5 type anna\\n\n+3 button left down\n+0.3 button left up\n"
    "12 mouse 100 380\n+0.7 mouse 500 380\n+0.9 mouse 320 380\n"
    "20 down y\n100 up y\n110 down q\n+0.5 up q\n+1.5 press n\n";

TEST(Replay, AGameThatSetsARecordLeavesItsReplayBesideItAndOneThatSetsNoneLeavesItAlone) {
    GameRun run;
    run.script = record_game;
    run.top_score = "\"Karo\"\r\n-99999\r\n2\r\n";
    const Result recorded = run_game("replay_left", run);
    ASSERT_EQ(recorded.exit_code, 0) << recorded.standard_error;
    ASSERT_NE(recorded.file("topscore.dat"), run.top_score);
    const fs::path replay = recorded.folder / "topscore.replay";
    ASSERT_TRUE(fs::exists(replay));
    const fs::path check = fresh("replay_left");
    const Command verified =
        run_karomix({"--verify", replay.string(), (recorded.folder / "topscore.dat").string()}, check, check / "tmp");
    EXPECT_EQ(verified.exit_code, 0) << verified.standard_output << verified.standard_error;
    EXPECT_TRUE(verified.standard_output.starts_with("verified: Anna ")) << verified.standard_output;

    // The record that stands beats this game: the replay there stays as it was.
    GameRun beaten = run;
    beaten.top_score = "\"Karo\"\r\n99999\r\n2\r\n";
    const fs::path folder = fresh("replay_kept_folder");
    write_file(folder / "topscore.dat", beaten.top_score);
    write_file(folder / "topscore.replay", "an older record's replay\n");
    write_file(folder / "script.txt", record_game);
    fs::copy_file(binary_dir() / "opening.com", folder / "opening.com");
    const Command played = run_karomix({}, folder, folder / "tmp", "",
                                       {"KAROMIX_VIDEO=headless", "KAROMIX_SCRIPT=script.txt"});
    EXPECT_EQ(played.exit_code, 0) << played.standard_error;
    EXPECT_EQ(read_file(folder / "topscore.dat"), beaten.top_score);
    EXPECT_EQ(read_file(folder / "topscore.replay"), "an older record's replay\n");

    // Against another record the replay is not its proof.
    const Command other = run_karomix({"--verify", replay.string(), (folder / "topscore.dat").string()}, check,
                                      check / "tmp");
    EXPECT_EQ(other.exit_code, 1);
    EXPECT_NE(other.standard_output.find("belongs to another record"), std::string::npos) << other.standard_output;
}

TEST(Replay, VerifyRefusesWhatIsNoWholeReplayOfThisBuildWithItsLineAndCodeTwo) {
    const std::string replay = read_file(corpus().front());
    const auto lines = lines_of(replay);
    std::vector<std::string> later_rules = lines;
    for (std::string& line : later_rules) {
        if (line == "0 set rules 1") line = "0 set rules 2";
    }
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"plain_script", record_game, ":1: not a replay"},
        {"cut_between_lines", replay.substr(0, replay.rfind('\n', replay.size() / 2) + 1), "cut short"},
        {"cut_inside_a_line", replay.substr(0, replay.size() / 2 + 3), ": "},
        {"no_checksum_line", replay.substr(0, replay.rfind("checksum")), "cut short"},
        {"changed", replay.substr(0, 40) + "~" + replay.substr(41), "checksum does not match"},
        {"later_rules", with_checksum(later_rules), "set rules 2: this build plays rules 1 only"},
        {"later_format", "# KAROMIX replay 2\n", ":1: a replay of format 2: this build reads format 1"},
        {"cr_only", "# KAROMIX replay 1\r# a comment\r0 set rules 1\r", ":1: a carriage return inside the line"},
        {"cr_only_long", [&] { std::string text = replay; std::replace(text.begin(), text.end(), '\n', '\r'); return text; }(),
         ":1: line longer than 4096 bytes"},
    };
    const fs::path folder = fresh("refused");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(folder / "file.replay", c.text);
        const Command command = run_karomix({"--verify", "file.replay"}, folder, folder / "tmp");
        EXPECT_EQ(command.exit_code, 2) << command.standard_output;
        EXPECT_TRUE(command.standard_error.starts_with("file.replay:")) << command.standard_error;
        EXPECT_NE(command.standard_error.find(c.message), std::string::npos) << command.standard_error;
        EXPECT_EQ(command.standard_output, "");
    }
}

// ---- Tampering, as a cheater would do it: an edit, then the checksum recomputed.

bool is_event(const std::string& line) {
    return !line.empty() && line[0] != '#' && !line.starts_with("checksum") && line.find(" set ") == std::string::npos;
}

std::string edited(std::vector<std::string> lines, std::mt19937_64& random, std::string* kind) {
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    std::vector<std::size_t> events, settings;
    std::size_t claim = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (is_event(lines[i])) events.push_back(i);
        if (lines[i].find(" set ") != std::string::npos) settings.push_back(i);
        if (lines[i].find(" record ") != std::string::npos) claim = i;
    }
    const auto time_of = [&](std::size_t i) { return lines[i].substr(0, lines[i].find(' ')); };
    switch (pick(7)) {
    case 0: {  // a digit of the claimed score or level
        *kind = "claim";
        std::string& line = lines[claim];
        std::vector<std::size_t> digits;
        const std::size_t at = line.find(" record ") + 8 + 2 * 65;  // past the two SHA-256s: the score, the level
        for (std::size_t i = at; i < line.size() && i < at + 12; ++i) {
            if (std::isdigit(static_cast<unsigned char>(line[i]))) digits.push_back(i);
        }
        if (!digits.empty()) {
            char& digit = line[digits[pick(digits.size())]];
            digit = static_cast<char>('0' + (digit - '0' + 1 + pick(9)) % 10);
        }
        break;
    }
    case 1: {  // an event moved in time
        *kind = "moved";
        const std::size_t i = events[pick(events.size())];
        const std::size_t space = lines[i].find(' ');
        const double time = std::stod(lines[i].substr(0, space)) + (pick(2) ? 1 : -1) * (0.001 + pick(2000) / 1000.0);
        lines[i] = std::to_string(std::max(0.0, time)) + lines[i].substr(space);
        break;
    }
    case 2: {  // an event added
        *kind = "added";
        const std::size_t i = events[pick(events.size())];
        static const char* const added[] = {"press space", "press q", "mouse 600 380", "button right down",
                                            "down y", "press s", "quit"};
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, time_of(i) + " " + added[pick(7)]);
        break;
    }
    case 3:  // an event removed
        *kind = "removed";
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(events[pick(events.size())]));
        break;
    case 4: {  // a setting
        *kind = "setting";
        static const char* const changed[] = {"0 set speed 1.01", "0 set speed 2", "0 set mouse 1", "0 set mouse 3",
                                              "0 set clock 00:00:01.00", "0 set input redirected",
                                              "0 set rules 2", "0 set speed 0"};
        lines[settings[pick(settings.size())]] = changed[pick(8)];
        break;
    }
    case 5: {  // the starting record
        *kind = "record";
        static const char* const records[] = {"\"Karo\"\r\n500\r\n2\r\n", "\"Eve\"\r\n-99999999\r\n1\r\n",
                                              "\"Karo\"\r\n-99999999\r\n1\r\n", ""};
        for (std::size_t i : settings) {
            if (lines[i].starts_with("0 set record ")) {
                lines[i] = "0 set record " + host::base64_encode(records[pick(4)]);
                if (pick(8) == 0) lines[i] = "0 set record none";
            }
        }
        break;
    }
    default: {  // a digit anywhere in an event line
        *kind = "digit";
        std::string& line = lines[events[pick(events.size())]];
        const std::size_t at = pick(line.size());
        if (std::isdigit(static_cast<unsigned char>(line[at]))) line[at] = static_cast<char>('0' + pick(10));
        break;
    }
    }
    return with_checksum(lines);
}

TEST(ReplayTamper, AnEditedReplayIsRefusedOrVerifiedWithExactlyTheResultItPlaysTo) {
    const auto files = corpus();
    std::vector<std::vector<std::string>> replays;
    for (const fs::path& file : files) {
        // The long one is left out: a thousand verifications of it take too long for every test run.
        if (file.stem() != "easy-long") replays.push_back(lines_of(read_file(file)));
    }
    constexpr int edits = 1200;
    std::atomic<int> next{0}, refused{0}, not_verified{0}, verified{0};
    std::mutex failures_mutex;
    std::vector<std::string> failures;
    const auto fail = [&](const std::string& what) {
        std::lock_guard lock(failures_mutex);
        failures.push_back(what);
    };
    const fs::path root = fresh("tamper");
    const std::string sentinel = "\"Someone\"\r\n1\r\n1\r\n";
    auto worker = [&](int id) {
        const fs::path folder = root / ("worker" + std::to_string(id));
        fs::create_directories(folder / "tmp");
        for (int i; (i = next++) < edits;) {
            std::mt19937_64 random(static_cast<std::uint64_t>(i) + 1);
            std::string kind;
            const std::string text = edited(replays[static_cast<std::size_t>(i) % replays.size()], random, &kind);
            const std::string what = "edit " + std::to_string(i) + " (" + kind + ")";
            write_file(folder / "edited.replay", text);
            write_file(folder / "topscore.dat", sentinel);  // the player's record, which must stay
            const Command command = run_karomix({"--verify", "edited.replay"}, folder, folder / "tmp", "", {}, 60);
            if (command.exit_code == 2) ++refused;
            if (command.exit_code == 1) ++not_verified;
            if (command.exit_code == 0) ++verified;
            if (command.exit_code < 0 || command.exit_code > 2) {
                fail(what + ": exit " + std::to_string(command.exit_code) + " " + command.standard_error);
            }
            std::vector<std::string> left;
            for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename());
            std::sort(left.begin(), left.end());
            if (left != std::vector<std::string>{"edited.replay", "tmp", "topscore.dat"} ||
                read_file(folder / "topscore.dat") != sentinel || !fs::is_empty(folder / "tmp")) {
                fail(what + ": a file outside the verifier's temporary folder changed");
            }
            if (command.exit_code != 0) continue;
            // Verified: the edit must play, as a script, to the very record it claims.
            const fs::path play = root / ("play" + std::to_string(id));
            fs::remove_all(play);
            fs::create_directories(play / "tmp");
            write_file(play / "script.txt", text);
            fs::copy_file(binary_dir() / "opening.com", play / "opening.com");
            const Command played = run_karomix({}, play, play / "tmp", "",
                                               {"KAROMIX_VIDEO=headless", "KAROMIX_SCRIPT=script.txt"}, 60);
            std::string claimed_sha;
            for (const std::string& line : lines_of(text)) {
                if (const std::size_t at = line.find(" record "); at != std::string::npos) {
                    claimed_sha = line.substr(at + 8, 64);
                }
            }
            if (host::sha256_hex(read_file(play / "topscore.dat")) != claimed_sha) {
                fail(what + ": verified, but it plays to another record: " + command.standard_output);
            }
        }
    };
    std::vector<std::thread> workers;
    const unsigned jobs = std::clamp(std::thread::hardware_concurrency() / 2, 2u, 8u);
    for (unsigned j = 0; j < jobs; ++j) workers.emplace_back(worker, static_cast<int>(j));
    for (auto& w : workers) w.join();
    for (const std::string& failure : failures) ADD_FAILURE() << failure;
    EXPECT_EQ(refused + not_verified + verified, edits);
    RecordProperty("refused", refused.load());
    RecordProperty("not_verified", not_verified.load());
    RecordProperty("verified", verified.load());
    std::printf("tampered replays: %d edits, %d refused, %d not verified, %d verified as they play\n", edits,
                refused.load(), not_verified.load(), verified.load());
}

}  // namespace
}  // namespace karomix::scenario
