// The whole game from the process entry, driven by headless scripts.
#include <gtest/gtest.h>

#include <regex>

#include "tests/scenario.h"

namespace karomix::scenario {
namespace {

// The intro runs, the 4-second pause ends, the name prompt waits from about 4 s.
constexpr const char* name_time = "4.5";

std::string standby_script(const std::string& typed, const std::string& buttons = "button left down") {
    return std::string(name_time) + " type " + typed + "\n" +
           "+3 " + buttons + "\n"
           "+0.3 button left up\n"
           "+0.1 button right up\n"
           "+2 shot standby\n"
           "+1 quit\n";
}

std::string row(const Result& result, const std::string& shot, int number) {
    std::string line = result.shot_row(shot, number);
    return line.erase(line.find_last_not_of(' ') + 1);
}

TEST(GameScenario, NamesAsTheyAreTakenAndShown) {
    struct Case {
        const char* test;
        const char* typed;
        const char* shown;
    };
    const Case cases[] = {
        {"enter_at_once", "\\n", "Anonymous, your level is 1"},
        {"long_name", "elizabeth-anne\\n", "Elizabeth-, your level is 1"},
        {"refused_then_accepted", "1abc\\n bob\\n_bob\\n", "_bob, your level is 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.test);
        GameRun run;
        run.script = standby_script(c.typed);
        const Result result = run_game(c.test, run);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(row(result, "standby", 30).substr(53), c.shown);
    }
}

TEST(GameScenario, ARefusedNameBringsThePromptBackAtTheSamePlace) {
    GameRun run;
    run.script = std::string(name_time) + " type 7up\\n\n+0.5 shot again\n+0.5 quit\n";
    const Result result = run_game("refused_name", run);
    // The prompt is written again over the same row; the line editor starts afresh behind it.
    EXPECT_EQ(row(result, "again", 14), "           Please enter your first name for the records - 7up");
    EXPECT_EQ(result.exit_code, 0);
}

TEST(GameScenario, BothButtonsHeldChooseTheHardGame) {
    GameRun run;
    run.script = standby_script("anna\\n", "button left down\n+0 button right down");
    const Result result = run_game("both_buttons", run);
    EXPECT_NE(row(result, "standby", 3).find("Gravity = .00005"), std::string::npos);
    EXPECT_EQ(result.exit_code, 0);
}

TEST(GameScenario, TheLeftButtonChoosesTheEasyGame) {
    GameRun run;
    run.script = standby_script("anna\\n");
    const Result result = run_game("left_button", run);
    EXPECT_NE(row(result, "standby", 3).find("Gravity = 0"), std::string::npos);
    EXPECT_EQ(row(result, "standby", 14).substr(24, 28), "Standby for round 1 to begin");
}

// A tap or a fast click: its press and release reach the game at one time,
// and the game, which polls the button state, still sees the press.
TEST(GameScenario, AQuickClickChoosesTheGameOfItsButton) {
    struct Case {
        const char* test;
        const char* click;
        const char* gravity;
    };
    const Case cases[] = {
        {"quick_left_click", "button left down\n+0 button left up", "Gravity = 0"},
        {"quick_right_click", "button right down\n+0 button right up", "Gravity = .00005"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.test);
        GameRun run;
        run.script = standby_script("anna\\n", c.click);
        const Result result = run_game(c.test, run);
        EXPECT_NE(row(result, "standby", 3).find(c.gravity), std::string::npos) << row(result, "standby", 3);
        EXPECT_EQ(row(result, "standby", 14).substr(24, 28), "Standby for round 1 to begin");
    }
}

TEST(GameScenario, NoMouseEndsWithTheMessageAfterFourSeconds) {
    GameRun run;
    run.environment["KAROMIX_MOUSE"] = "0";
    run.script = std::string(name_time) + " type anna\\n\n+1 shot sorry\n+10 shot after\n";
    const Result result = run_game("no_mouse", run);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(row(result, "sorry", 15), "Sorry, could not find a mouse on this system. Returning to DOS...");
    // The process ended before the later shot.
    EXPECT_FALSE(fs::exists(result.capture / "after.txt"));
}

TEST(GameScenario, MissingTopScoreFileEndsAtTheFirstRoundWithFileNotFound) {
    GameRun run;
    run.with_top_score = false;
    run.script = std::string(name_time) + " type anna\\n\n+3 button left down\n+0.3 button left up\n"
                 "+1 shot report\n+1 press space\n+1 shot after\n";
    const Result result = run_game("missing_top_score", run);
    EXPECT_EQ(result.exit_code, 0);
    const std::string report = result.shot_text("report");
    EXPECT_TRUE(std::regex_search(report, std::regex("File not found in module KAROM161 at address [0-9A-F]{4}:[0-9A-F]{4}")))
        << report;
    EXPECT_NE(report.find("Hit any key to return to system"), std::string::npos);
    // The report is copied to standard error for a player who started from a terminal.
    EXPECT_NE(result.standard_error.find("File not found in module KAROM161"), std::string::npos);
    // Beside it, the file and the folder it was looked for in.
    EXPECT_NE(result.standard_error.find("karomix: topscore.dat: not found in " + fs::canonical(result.folder).string() +
                                         "\n"),
              std::string::npos)
        << result.standard_error;
    EXPECT_FALSE(fs::exists(result.capture / "after.txt"));
}

TEST(GameScenario, BreakDuringTheNameEntryEndsWithBreakAndTheKeyPrompt) {
    GameRun run;
    run.script = std::string(name_time) + " type ab\n+0.2 down lctrl\n+0.05 press pause\n+0.1 up lctrl\n"
                 "+0.5 shot broken\n+1 press space\n";
    const Result result = run_game("break", run);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(row(result, "broken", 14), "           Please enter your first name for the records - ab*Break*");
    EXPECT_EQ(row(result, "broken", 15), "Hit any key to return to system");
}

// Redirected output takes the intro and the report; with no console to answer
// it, the key prompt is left out and the process ends at once.
TEST(GameScenario, BreakWithOutputRedirectedWritesTheReportToTheFileWithoutThePrompt) {
    GameRun run;
    run.redirect_output = true;
    run.script = std::string(name_time) + " type ab\n+0.2 down lctrl\n+0.05 press pause\n+0.1 up lctrl\n";
    const Result result = run_game("break_redirected", run);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.standard_output.rfind("\r\n        K A R O M I X    v1.61m\r\n", 0), 0u) << result.standard_output;
    EXPECT_TRUE(result.standard_output.ends_with("*Break*")) << result.standard_output;
    EXPECT_EQ(result.standard_output.find("Hit any key"), std::string::npos);
}

// Keys far faster than the name entry takes them: the buffer fills, and every
// key that finds it full beeps inside the keyboard interrupt.
TEST(GameScenario, ABurstOfFortyThousandKeyPressesEndsNormally) {
    GameRun run;
    run.script = std::string(name_time) + " press a\n";
    for (int i = 0; i < 40'000; ++i) run.script += "+0.001 press a\n";
    run.script += "+1 shot burst\n+0.5 quit\n";
    const Result result = run_game("key_burst", run);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.standard_error, "");
    const std::string prompt = "           Please enter your first name for the records - ";
    EXPECT_EQ(row(result, "burst", 14), prompt + std::string(80 - prompt.size(), 'a'));
}

TEST(GameScenario, ComspecNamingAMissingFileEndsAtTheFirstStepWithError5) {
    GameRun run;
    run.environment["COMSPEC"] = "/nonexistent/command.com";
    run.script = "1 shot report\n+1 press space\n";
    const Result result = run_game("bad_comspec", run);
    EXPECT_EQ(result.exit_code, 0);
    const std::string report = result.shot_text("report");
    EXPECT_NE(report.find("Illegal function call in module KAROM161 at address "), std::string::npos) << report;
    EXPECT_NE(report.find("Hit any key to return to system"), std::string::npos);
}

// An interpreter of its own in a folder without the intro, so that neither the
// game's folder, PATH nor the interpreter's own folder holds one.
std::string lone_interpreter() {
    const fs::path folder = binary_dir() / "scenarios" / "lone-interpreter";
    fs::create_directories(folder);
    fs::copy_file(binary_dir() / "karomix-command", folder / "karomix-command", fs::copy_options::overwrite_existing);
    return (folder / "karomix-command").string();
}

TEST(GameScenario, MissingIntroLetsTheGameGoOn) {
    GameRun run;
    run.with_intro = false;
    run.environment["COMSPEC"] = lone_interpreter();
    run.script = "1 shot complaint\n" + standby_script("anna\\n");
    const Result result = run_game("missing_intro", run);
    EXPECT_EQ(row(result, "complaint", 1), "Bad command or file name");
    EXPECT_EQ(row(result, "standby", 30).substr(53), "Anna, your level is 1");
}

// Started by hand in a folder that holds only the record, with a PATH that
// does not lead to the game, the intro installed beside the game still runs.
// The WebAssembly runner has the intro inside it, so this is the native build's.
TEST(GameScenario, TheIntroInstalledBesideTheGameIsFoundOffThePath) {
    GameRun run;
    run.with_intro = false;
    run.environment["PATH"] = "/usr/bin:/bin";
    run.script = "1 shot intro\n+0.1 quit\n";
    const Result result = run_game_with("intro_beside_the_game", run, "");
    EXPECT_NE(result.shot_text("intro").find("K A R O M I X"), std::string::npos) << result.shot_text("intro");
    EXPECT_EQ(result.exit_code, 0);
}

TEST(GameScenario, TheIntroIsShownBeforeTheNamePrompt) {
    GameRun run;
    run.script = "1 shot intro\n+0.1 quit\n";
    const Result result = run_game("intro", run);
    EXPECT_NE(result.shot_text("intro").find("K A R O M I X"), std::string::npos);
    EXPECT_EQ(result.exit_code, 0);
}

// A whole game: a round to its end, continue to level 2, Q, no new game. The
// printer echo (Ctrl+Print Screen) records every text the game writes, so the
// final score can be read back from it.
TEST(GameScenario, AWholeGameSavesTheRecordOfTheSecondLevel) {
    GameRun run;
    run.top_score = "\"Karo\"\r\n-99999\r\n2\r\n";
    run.script = std::string(name_time) + " type anna\\n\n"
                 "+3 button left down\n+0.3 button left up\n"
                 "15 down lctrl\n+0.05 press printscreen\n+0.05 up lctrl\n"
                 "+0.5 mouse 320 380\n"
                 "20 down y\n"     // held through the end of the first round
                 "100 up y\n"
                 "110 down q\n+0.5 up q\n"
                 "+1 shot again\n+0.5 press n\n+1 shot farewell\n";
    const Result result = run_game("whole_game", run);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(row(result, "again", 12), "                   Do you wish to play another game (Y,N)?");
    EXPECT_EQ(row(result, "farewell", 12),
              "       Thanks for playing KAROMIX v1.61m, hope you play again soon!!!!");

    const std::string printed = result.file("printer.txt");
    const auto completed = printed.find("You have completed this round with a score of");
    ASSERT_NE(completed, std::string::npos);
    const auto asked = printed.find("Do you wish to play another game (Y,N)?");
    ASSERT_NE(asked, std::string::npos);
    EXPECT_NE(printed.find("points at level 1 \r\n", completed), std::string::npos);
    const std::string before = printed.substr(0, asked);
    const std::regex score_item("Score =([ -][0-9]+) ");
    std::string score;
    for (auto it = std::sregex_iterator(before.begin(), before.end(), score_item);
         it != std::sregex_iterator(); ++it) {
        score = (*it)[1].str();
    }
    ASSERT_FALSE(score.empty());
    if (score[0] == ' ') score.erase(0, 1);
    EXPECT_EQ(result.file("topscore.dat"), "\"Anna\"\r\n" + score + "\r\n2\r\n");
}

}  // namespace
}  // namespace karomix::scenario
