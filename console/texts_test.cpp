#include "console/texts.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "console/numbers.h"
#include "context/system.h"
#include "process/fatal.h"

namespace karomix {
namespace {

struct PartCase {
    Text text;
    std::int16_t start;
    std::int16_t n;
    Text part;
};

TEST(MiddlePart, TakesUpToNCharactersFromPositionStart) {
    const PartCase cases[] = {
        {"A", 2, 32767, ""},
        {"A", 1, 32767, "A"},
        {" 3", 2, 32767, "3"},
        {"Anonymous", 3, 4, "onym"},
        {"Anonymous", 8, 5, "us"},
        {"Anonymous", 10, 1, ""},
        {"Anonymous", 32767, 1, ""},
        {"Anonymous", 1, 0, ""},
        {"", 1, 1, ""},
    };
    auto sys = make_headless_system();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " from " + std::to_string(c.start));
        EXPECT_EQ(middle_part(sys, c.text, c.start, c.n), c.part);
    }
}

TEST(MiddlePart, TakesTheRestOfALevelsTextForm) {
    auto sys = make_headless_system();
    EXPECT_EQ(middle_part(sys, number_text(3.0f), 2, 32767), "3");
    EXPECT_EQ(middle_part(sys, number_text(12.0f), 2, 32767), "12");
}

TEST(LeftPart, TakesTheFirstNCharactersOrTheWholeText) {
    auto sys = make_headless_system();
    EXPECT_EQ(left_part(sys, "Anonymous", 4), "Anon");
    EXPECT_EQ(left_part(sys, "Anonymous", 9), "Anonymous");
    EXPECT_EQ(left_part(sys, "Anonymous", 32767), "Anonymous");
    EXPECT_EQ(left_part(sys, "Anonymous", 0), "");
    EXPECT_EQ(left_part(sys, "", 3), "");
}

TEST(CharOf, GivesTheOneCharacterTextOfACode) {
    auto sys = make_headless_system();
    EXPECT_EQ(char_of(sys, 65), "A");
    EXPECT_EQ(char_of(sys, 0), Text(1, '\0'));
    EXPECT_EQ(char_of(sys, 255), Text(1, '\xFF'));
    EXPECT_EQ(text_length(char_of(sys, 0)), 1);
}

TEST(CodeOf, GivesTheCodeOfTheFirstCharacter) {
    auto sys = make_headless_system();
    EXPECT_EQ(code_of(sys, "a"), 97);
    EXPECT_EQ(code_of(sys, "anonymous"), 97);
    EXPECT_EQ(code_of(sys, "Z"), 90);
    EXPECT_EQ(code_of(sys, "\xFF"), 255);
    EXPECT_EQ(code_of(sys, char_of(sys, 200)), 200);
}

TEST(RepeatChar, GivesNCopies) {
    auto sys = make_headless_system();
    EXPECT_EQ(repeat_char(sys, 3, 45), "---");
    EXPECT_EQ(repeat_char(sys, 0, 45), "");
    EXPECT_EQ(text_length(repeat_char(sys, 32767, 32)), 32767);
}

TEST(Concat, JoinsUpToTheLongestText) {
    auto sys = make_headless_system();
    EXPECT_EQ(concat(sys, "Score =", format_number(0.0f)), "Score = 0 ");
    EXPECT_EQ(concat(sys, "", ""), "");
    const Text half(16383, 'x');
    EXPECT_EQ(text_length(concat(sys, half, Text(16384, 'y'))), 32767);
}

TEST(TextsEqual, ComparesLengthAndBytes) {
    EXPECT_TRUE(texts_equal("Y", "Y"));
    EXPECT_FALSE(texts_equal("Y", "y"));
    EXPECT_FALSE(texts_equal("Y", "Y "));
    EXPECT_TRUE(texts_equal("", ""));
    EXPECT_FALSE(texts_equal(Text(1, '\0'), ""));
    EXPECT_EQ(text_length(""), 0);
    EXPECT_EQ(text_length("Anonymous"), 9);
}

struct ErrorCase {
    const char* name;
    std::function<void(System&)> call;
};

TEST(TextOperations, EndWithIllegalFunctionCallOnBadArguments) {
    const ErrorCase cases[] = {
        {"code_of empty", [](System& s) { code_of(s, ""); }},
        {"char_of -1", [](System& s) { char_of(s, -1); }},
        {"char_of 256", [](System& s) { char_of(s, 256); }},
        {"left_part -1", [](System& s) { left_part(s, "abc", -1); }},
        {"middle_part start 0", [](System& s) { middle_part(s, "abc", 0, 1); }},
        {"middle_part start -5", [](System& s) { middle_part(s, "abc", -5, 1); }},
        {"middle_part n -1", [](System& s) { middle_part(s, "abc", 1, -1); }},
        {"repeat_char n -1", [](System& s) { repeat_char(s, -1, 65); }},
        {"repeat_char code 256", [](System& s) { repeat_char(s, 1, 256); }},
        {"concat past 32767", [](System& s) { concat(s, Text(16384, 'x'), Text(16384, 'y')); }},
        {"concat of a full text", [](System& s) { concat(s, Text(32767, 'x'), "y"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sys = make_headless_system();
        sys->process.output_redirected = true;
        sys->machine.dos.standard_output.is_console = false;
        EXPECT_THROW(c.call(sys), ProcessExit);
        EXPECT_EQ(sys->machine.dos.standard_output.bytes.find("\r\nIllegal function call in module KAROM161"), 0u);
    }
}

}  // namespace
}  // namespace karomix
