// Replays: a session recorded with KAROMIX_RECORD plays the same game again.
#include <gtest/gtest.h>

#include "tests/scenario.h"

namespace karomix::scenario {
namespace {

// A whole game of two rounds: name, difficulty, the paddle moved, the printer
// echo, a key held through the end of a round (typematic repeats), Q held,
// N, and screenshots along the way.
const std::string whole_game =
    "4.5 type anna\\n\n"
    "+3 button left down\n+0.3 button left up\n"
    "12 mouse 100 380\n+0.7 mouse 500 380\n+0.9 mouse 320 380\n"
    "15 down lctrl\n+0.05 press printscreen\n+0.05 up lctrl\n"
    "18 shot round\n"
    "20 down y\n"
    "100 up y\n"
    "110 down q\n+0.5 up q\n"
    "+1 shot again\n+0.5 press n\n+1 shot farewell\n";

std::vector<std::string> capture_names(const Result& result) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(result.capture)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

void expect_same_game(const Result& recorded, const Result& replayed) {
    EXPECT_EQ(replayed.exit_code, recorded.exit_code);
    const auto names = capture_names(recorded);
    EXPECT_EQ(capture_names(replayed), names);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(read_file(replayed.capture / name) == read_file(recorded.capture / name));
    }
    EXPECT_EQ(replayed.file("topscore.dat"), recorded.file("topscore.dat"));
    EXPECT_EQ(replayed.file("printer.txt"), recorded.file("printer.txt"));
}

TEST(Replay, ARecordedGamePlaysTheSameAgainWhateverTheEnvironmentSays) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> recorded_with, replayed_with;
        bool output_redirected;
    };
    const Case cases[] = {
        {"replay_plain", {}, {}, false},
        // The clock seeds the game; speed and mouse change it: the recording's own win.
        {"replay_settings", {{"KAROMIX_CLOCK", "23:59:58.50"}, {"KAROMIX_SPEED", "1.5"}},
         {{"KAROMIX_CLOCK", "08:00:00.00"}, {"KAROMIX_SPEED", "3"}, {"KAROMIX_MOUSE", "0"}}, false},
        // The intro went to a redirected standard output; the replay's is the null device.
        {"replay_redirected", {}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameRun recording;
        recording.top_score = "\"Karo\"\r\n-99999\r\n2\r\n";
        recording.script = whole_game;
        recording.environment = c.recorded_with;
        recording.redirect_output = c.output_redirected;
        const fs::path replay_file = fresh_folder(std::string(c.name) + "_file") / "replay.txt";
        recording.environment["KAROMIX_RECORD"] = replay_file.string();
        const Result recorded = run_game(std::string(c.name) + "_recorded", recording);
        ASSERT_EQ(recorded.exit_code, 0) << recorded.standard_error;
        ASSERT_NE(recorded.file("topscore.dat"), recording.top_score);  // Anna's game made the record

        GameRun replay;
        replay.top_score = recording.top_score;
        replay.script = read_file(replay_file);
        replay.environment = c.replayed_with;
        const Result replayed = run_game(std::string(c.name) + "_replayed", replay);
        expect_same_game(recorded, replayed);
        if (c.output_redirected) {
            EXPECT_NE(read_file(recorded.folder / "stdout.txt").find("K A R O M I X"), std::string::npos);
        }
    }
}

TEST(Replay, RecordingAReplayGivesTheSameFileAgain) {
    GameRun recording;
    recording.script = whole_game;
    const fs::path first = fresh_folder("replay_twice_file") / "first.txt";
    const fs::path second = first.parent_path() / "second.txt";
    recording.environment["KAROMIX_RECORD"] = first.string();
    const Result recorded = run_game("replay_twice_recorded", recording);
    GameRun replay;
    replay.script = read_file(first);
    replay.environment["KAROMIX_RECORD"] = second.string();
    const Result replayed = run_game("replay_twice_replayed", replay);
    expect_same_game(recorded, replayed);
    EXPECT_EQ(read_file(second), read_file(first));
}

}  // namespace
}  // namespace karomix::scenario
