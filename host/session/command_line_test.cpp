#include "host/session/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace karomix::host {
namespace {

CommandLine parsed(std::vector<std::string_view> arguments) { return parse_command_line(arguments); }

TEST(CommandLine, TakesTheFormsAndTheirOperands) {
    struct Case {
        std::vector<std::string_view> arguments;
        CommandForm form;
        std::string file, record;
    };
    const Case cases[] = {
        {{}, CommandForm::play, "", ""},
        {{"--help"}, CommandForm::help, "", ""},
        {{"--version"}, CommandForm::version, "", ""},
        {{"--verify", "run.txt"}, CommandForm::verify, "run.txt", ""},
        {{"--verify", "run.txt", "topscore.dat"}, CommandForm::verify, "run.txt", "topscore.dat"},
        {{"--watch", "-odd name"}, CommandForm::watch, "-odd name", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const CommandLine command = parsed(c.arguments);
        EXPECT_EQ(command.form, c.form);
        EXPECT_EQ(command.file, c.file);
        EXPECT_EQ(command.record, c.record);
    }
}

TEST(CommandLine, RefusesAnythingElseSayingWhy) {
    struct Case {
        std::vector<std::string_view> arguments;
        const char* reason;
    };
    const Case cases[] = {
        {{"-h"}, "unknown argument -h (the settings are in the environment and karomix.conf, see karomix(6))"},
        {{"play"}, "unknown argument play (the settings are in the environment and karomix.conf, see karomix(6))"},
        {{"--help", "me"}, "unexpected argument after --help: me"},
        {{"--version", "--help"}, "unexpected argument after --version: --help"},
        {{"--verify"}, "--verify needs a file"},
        {{"--verify", "a", "b", "c"}, "unexpected argument after --verify: c"},
        {{"--watch"}, "--watch needs a file"},
        {{"--watch", "a", "b"}, "unexpected argument after --watch: b"},
        {{"--\x01"}, "unknown argument --\\x01 (the settings are in the environment and karomix.conf, see karomix(6))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        try {
            parsed(c.arguments);
            ADD_FAILURE() << "accepted";
        } catch (const CommandLineError& error) {
            EXPECT_STREQ(error.what(), c.reason);
        }
    }
}

}  // namespace
}  // namespace karomix::host
