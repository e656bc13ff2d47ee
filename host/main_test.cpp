// The executable's own answers to bad settings and scripts, before the game starts.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct RunResult {
    int exit_code = -1;
    std::string error_output;
};

class Executable : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("karomix_main_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string write(const std::string& name, const std::string& text) {
        const auto path = folder_ / name;
        std::ofstream(path) << text;
        return path.string();
    }

    // Runs the game with only `environment` set (no display, no inherited settings).
    RunResult run(const std::string& environment) {
        const auto errors = folder_ / "stderr.txt";
        const std::string command = "cd '" + folder_.string() + "' && env -i " + environment + " '" +
                                    KAROMIX_BINARY_DIR + "/karomix' </dev/null >/dev/null 2>'" +
                                    errors.string() + "'";
        const int status = std::system(command.c_str());
        RunResult result;
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream in(errors);
        std::stringstream text;
        text << in.rdbuf();
        result.error_output = text.str();
        return result;
    }

    std::filesystem::path folder_;
};

TEST_F(Executable, ABadSettingEndsWithOneLineAndCodeTwo) {
    const RunResult result = run("KAROMIX_VIDEO=headless KAROMIX_SCRIPT=x KAROMIX_MOUSE=9");
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.error_output, "karomix: KAROMIX_MOUSE=9: accepted values: a button count 0 to 3 (0 = no mouse)\n");
}

TEST_F(Executable, AMissingScriptEndsWithCodeTwo) {
    const RunResult result = run("KAROMIX_VIDEO=headless KAROMIX_SCRIPT=missing.txt");
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.error_output.rfind("karomix: KAROMIX_SCRIPT=missing.txt: cannot read the file", 0), 0u)
        << result.error_output;
}

TEST_F(Executable, ABadScriptLineEndsWithItsNumberAndCodeTwo) {
    write("run.txt", "# start\n1 press a\n0.5 press b\n");
    const RunResult result = run("KAROMIX_VIDEO=headless KAROMIX_SCRIPT=run.txt");
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.error_output, "script:3: time 0.5 goes back before the previous line's 1\n");
}

TEST_F(Executable, ABadScriptLineWithControlBytesIsShownEscaped) {
    write("run.txt", std::string("1 fly\0\x1b[2J\n", 11));  // NUL, then a terminal's clear-screen
    const RunResult result = run("KAROMIX_VIDEO=headless KAROMIX_SCRIPT=run.txt");
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.error_output, "script:1: unknown event 'fly\\x00\\x1b[2J'\n");
}

TEST_F(Executable, AReplayIsNeverRecordedOverTheScriptItPlaysNorIntoAMissingFolder) {
    const std::string script = write("run.txt", "0 set speed 2\n1 quit\n");
    RunResult result = run("KAROMIX_VIDEO=headless KAROMIX_SCRIPT=run.txt KAROMIX_RECORD=./run.txt");
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.error_output,
              "karomix: KAROMIX_RECORD=./run.txt: the script played (KAROMIX_SCRIPT=run.txt); accepted values: "
              "another file\n");
    std::ifstream in(script);
    std::stringstream kept;
    kept << in.rdbuf();
    EXPECT_EQ(kept.str(), "0 set speed 2\n1 quit\n");
    result = run("KAROMIX_VIDEO=headless KAROMIX_SCRIPT=run.txt KAROMIX_RECORD=no/such/folder/replay.txt");
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.error_output.rfind("karomix: KAROMIX_RECORD=no/such/folder/replay.txt: cannot create the file", 0),
              0u) << result.error_output;
}

TEST_F(Executable, ABadReplaySettingEndsWithItsLineAndCodeTwo) {
    write("run.txt", "0 set mouse 2\n0 set speed fast\n");
    const RunResult result = run("KAROMIX_VIDEO=headless KAROMIX_SCRIPT=run.txt");
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.error_output, "script:2: set speed: KAROMIX_SPEED=fast: accepted values: a number from 0.001 to "
                                   "1000 (2 = twice as fast)\n");
}

TEST_F(Executable, AWindowWithoutADisplayEndsWithItsOwnCode) {
    const RunResult result = run("HOME=/nonexistent");
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_NE(result.error_output.find("karomix: no display for the window"), std::string::npos)
        << result.error_output;
}

TEST_F(Executable, CaptureFolderIsCreatedBeforeTheGameStarts) {
    write("run.txt", "0 quit\n");
    const RunResult result = run("KAROMIX_VIDEO=headless KAROMIX_SCRIPT=run.txt KAROMIX_CAPTURE=out/deep");
    EXPECT_NE(result.exit_code, 2) << result.error_output;
    EXPECT_TRUE(std::filesystem::is_directory(folder_ / "out" / "deep"));
}

TEST_F(Executable, AReplayFileOfTheSettingsFileThatCannotBeMadeIsNamedByItsLine) {
    write("run.txt", "0 quit\n");
    std::filesystem::create_directories(folder_ / "xdg" / "karomix");
    const std::string conf = write("xdg/karomix/karomix.conf", "video = headless # by hand\nrecord = no/such/replay.txt\n");
    const RunResult result = run("XDG_CONFIG_HOME=" + (folder_ / "xdg").string() + " KAROMIX_SCRIPT=run.txt");
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.error_output, "karomix: " + conf +
                                       ":2: record = no/such/replay.txt: cannot create the file (No such file or "
                                       "directory); accepted values: the path of a file that can be written\n");
}

TEST_F(Executable, ReadsTheSettingsFileOfTheConfigFolder) {
    const std::string conf = "# headless by default\nvideo = headless\n\nmouse = 7\n";
    std::filesystem::create_directories(folder_ / "xdg" / "karomix");
    std::filesystem::create_directories(folder_ / "home" / ".config" / "karomix");
    const std::string in_xdg = write("xdg/karomix/karomix.conf", conf);
    const std::string in_home = write("home/.config/karomix/karomix.conf", conf);
    const std::pair<std::string, std::string> cases[] = {
        {"XDG_CONFIG_HOME=" + (folder_ / "xdg").string(), in_xdg},
        {"HOME=" + (folder_ / "home").string(), in_home},
    };
    for (const auto& [environment, path] : cases) {
        SCOPED_TRACE(environment);
        RunResult result = run(environment);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.error_output,
                  "karomix: " + path + ":4: mouse = 7: accepted values: a button count 0 to 3 (0 = no mouse)\n");
        // The variables override the lines they name; the file's video line still holds.
        result = run(environment + " KAROMIX_MOUSE=1");
        EXPECT_EQ(result.exit_code, 2) << "a bad line is an error even where a variable overrides it";
        std::filesystem::path file(path);
        std::ofstream(file) << "video = headless\nmouse = 1\n";
        result = run(environment);
        EXPECT_EQ(result.error_output, "karomix: " + path + ":1: video = headless: needs an input script; accepted "
                                       "values: a line `script = FILE` or KAROMIX_SCRIPT=FILE\n");
        result = run(environment + " KAROMIX_VIDEO=window");
        EXPECT_EQ(result.exit_code, 3) << result.error_output;
    }
}

}  // namespace
