// The README's example scripts do what its text says they do.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "tests/scenario.h"

namespace karomix::scenario {
namespace {

// Every fenced block of the README that reads as an input script (its first
// line is the "# time   event" heading).
std::vector<std::string> readme_scripts() {
    std::istringstream in(read_file(source_dir() / "README.md"));
    std::vector<std::string> scripts;
    std::string line, block;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.starts_with("```")) {
            if (inside && block.starts_with("# time   event\n")) scripts.push_back(block);
            inside = !inside;
            block.clear();
        } else if (inside) {
            block += line + "\n";
        }
    }
    return scripts;
}

TEST(ReadmeExample, TheHeadlessScriptTypesTheNameAndCapturesARound) {
    const std::vector<std::string> scripts = readme_scripts();
    ASSERT_EQ(scripts.size(), 1u) << "the README's input script is not found where this test looks";
    GameRun run;
    run.script = scripts[0];
    std::smatch typed;
    ASSERT_TRUE(std::regex_search(run.script, typed, std::regex(R"(type (\w+)\\n)")));
    const std::string name = typed[1];
    const Result result = run_game("readme_example", run);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.standard_error, "");
    // A round in play: the score line above the field, the name the game took below it.
    EXPECT_NE(result.shot_row("round1", 3).find("Timer ="), std::string::npos) << result.shot_text("round1");
    EXPECT_NE(result.shot_row("round1", 30).find(name + ", your level is 1"), std::string::npos)
        << result.shot_text("round1");
}

}  // namespace
}  // namespace karomix::scenario
