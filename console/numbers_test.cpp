#include "console/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "context/system.h"
#include "process/fatal.h"

namespace karomix {
namespace {

struct SingleCase {
    float value;
    const char* printed;
};

TEST(FormatNumber, PrintsSinglesWithSignPlaceSevenDigitsAndTrailingBlank) {
    const SingleCase cases[] = {
        {0.0f, " 0 "},
        {-0.0f, " 0 "},
        {50.0f, " 50 "},
        {-10.0f, "-10 "},
        {-100.0f, "-100 "},
        {1240.0f, " 1240 "},
        {60.0f, " 60 "},
        {0.1f, " .1 "},
        {-0.5f, "-.5 "},
        {1.0f / 3.0f, " .3333333 "},
        {2.0f / 3.0f, " .6666667 "},
        {123456.7f, " 123456.7 "},
        {-1234567.75f, "-1234568 "},
        {1000000.0f, " 1000000 "},
        {9999999.0f, " 9999999 "},
        {10000000.0f, " 1E+07 "},
        {12345678.0f, " 1.234568E+07 "},
        {-12345678.0f, "-1.234568E+07 "},
        {0.0000001f, " .0000001 "},
        {0.00000015f, " 1.5E-07 "},
        {3e38f, " 3E+38 "},
        // The eighth digit 5 rounds up, away from zero.
        {12345665.0f, " 1.234567E+07 "},
        {12345675.0f, " 1.234568E+07 "},
        {0.00005f * 3.0f, " .00015 "},
        // Stored just below a power of ten: the rounding carries out of the first digit.
        {0.01f, " .01 "},
        {0.00001f, " .00001 "},
        {1e11f, " 1E+11 "},
        // 2^24 - 1 has eight digits; 8 rounds the seventh up.
        {16777215.0f, " 1.677722E+07 "},
        {-7.0f, "-7 "},
        {1.5f, " 1.5 "},
        {100.25f, " 100.25 "},
        {std::numeric_limits<float>::max(), " 3.402823E+38 "},
        {std::numeric_limits<float>::min(), " 1.175494E-38 "},
        {std::numeric_limits<float>::denorm_min(), " 1.401298E-45 "},
        // Exponent of the trimmed digits decides: .00000123 has e = -8.
        {0.00000123f, " 1.23E-06 "},
        {0.000001f, " .000001 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printed);
        EXPECT_EQ(format_number(c.value), c.printed);
    }
}

TEST(FormatNumber, PrintsTheLevelsOneToTwelveWithoutExponent) {
    for (int level = 1; level <= 12; ++level) {
        EXPECT_EQ(format_number(static_cast<float>(level)), " " + std::to_string(level) + " ");
    }
}

// Gravity as the round set-up computes it: one single-precision product, capped.
float gravity_of_level(int level) {
    float gravity = static_cast<float>(level) * 0.00005f;
    if (gravity > 0.0005f) gravity = 0.0005f;
    return gravity;
}

struct GravityCase {
    int level;  // 0 for the EASY game
    const char* stored;   // first 12 significant digits of the stored value
    const char* printed;
};

TEST(FormatNumber, PrintsEveryGravityOfTheHardGame) {
    const GravityCase cases[] = {
        {1, "4.99999987368e-05", " .00005 "},
        {2, "9.99999974737e-05", " .0001 "},
        {3, "1.49999992572e-04", " .00015 "},
        {4, "1.99999994947e-04", " .0002 "},
        {5, "2.49999982770e-04", " .00025 "},
        {6, "2.99999985145e-04", " .0003 "},
        {7, "3.49999987520e-04", " .00035 "},
        {8, "3.99999989895e-04", " .0004 "},
        {9, "4.49999992270e-04", " .00045 "},
        {10, "4.99999965541e-04", " .0005 "},
        {11, "5.00000023748e-04", " .0005 "},
        {12, "5.00000023748e-04", " .0005 "},
        {0, "0.00000000000e+00", " 0 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        const float gravity = c.level == 0 ? 0.0f : gravity_of_level(c.level);
        char exact[64];
        std::snprintf(exact, sizeof exact, "%.30e", static_cast<double>(gravity));
        const std::string digits(exact);
        EXPECT_EQ(digits.substr(0, 13) + digits.substr(digits.find('e')), c.stored);
        EXPECT_EQ(format_number(gravity), c.printed);
    }
}

struct FormsCase {
    float value;
    const char* text;
    const char* field;
};

TEST(NumberText, IsThePrintedFormWithoutBlankAndFieldFormWithoutSignPlace) {
    const FormsCase cases[] = {
        {1240.0f, " 1240", "1240"},
        {0.0f, " 0", "0"},
        {-0.0f, " 0", "0"},
        {-100.0f, "-100", "-100"},
        {3.0f, " 3", "3"},
        {12345678.0f, " 1.234568E+07", "1.234568E+07"},
        {-0.5f, "-.5", "-.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(number_text(c.value), c.text);
        EXPECT_EQ(field_form(c.value), c.field);
    }
}

TEST(FormatNumber, PrintsIntegersWithAllTheirDigits) {
    EXPECT_EQ(format_number(std::int16_t{0}), " 0 ");
    EXPECT_EQ(format_number(std::int16_t{2}), " 2 ");
    EXPECT_EQ(format_number(std::int16_t{-32768}), "-32768 ");
    EXPECT_EQ(format_number(std::int16_t{32767}), " 32767 ");
    EXPECT_EQ(number_text(std::int16_t{-32768}), "-32768");
    EXPECT_EQ(field_form(std::int16_t{3}), "3");
    EXPECT_EQ(format_number(std::int32_t{10000000}), " 10000000 ");
    EXPECT_EQ(format_number(std::int32_t{-2147483647 - 1}), "-2147483648 ");
    EXPECT_EQ(number_text(std::int32_t{2147483647}), " 2147483647");
    EXPECT_EQ(field_form(std::int32_t{-40}), "-40");
}

struct DoubleCase {
    double value;
    const char* printed;
};

TEST(FormatNumber, PrintsDoublesWithSixteenDigitsAndLetterD) {
    const DoubleCase cases[] = {
        {0.0, " 0 "},
        {-0.0, " 0 "},
        {1.0, " 1 "},
        {0.1, " .1 "},
        {0.1 + 0.2, " .3 "},
        {1.0 / 3.0, " .3333333333333333 "},
        {0.7, " .7 "},
        {std::nextafter(2.0 / 3.0, 1.0), " .6666666666666667 "},  // .66666666666666674
        {-2.0 / 3.0, "-.6666666666666666 "},  // stored as .66666666666666663
        {1234567890123456.0, " 1234567890123456 "},
        {1e16, " 1D+16 "},
        {12345678901234567.0, " 1.234567890123457D+16 "},
        {12345678.0, " 12345678 "},
        {1e-16, " .0000000000000001 "},
        {1.5e-16, " 1.5D-16 "},
        {-1e-100, "-1D-100 "},
        {1e300, " 1D+300 "},
        {std::numeric_limits<double>::max(), " 1.797693134862316D+308 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printed);
        EXPECT_EQ(format_number(c.value), c.printed);
    }
    EXPECT_EQ(number_text(-0.25), "-.25");
    EXPECT_EQ(field_form(1e16), "1D+16");
}

TEST(FormatNumber, GameFormsFitTheSmallStringBuffer) {
    // Longest single form: sign, 7 digits, point, letter, sign, 2 digits, blank.
    const Text longest = format_number(-1.234568e-38f);
    EXPECT_EQ(longest, "-1.234568E-38 ");
    EXPECT_LE(longest.size(), Text().capacity());
}

struct ValueCase {
    const char* text;
    double value;
};

TEST(TextValue, ReadsDecimalNumbers) {
    const ValueCase cases[] = {
        {"1240", 1240.0},
        {" 1240 ", 1240.0},
        {"\t\n 1240\r\n", 1240.0},
        {"\r7", 7.0},
        {"abc", 0.0},
        {"-5", -5.0},
        {"+5", 5.0},
        {"- 5", -5.0},
        {"1.234568E+07", 12345680.0},
        {"1E-3", 0.001},
        {"1e-3", 0.001},
        {"2.5d+2", 250.0},
        {"1D2", 100.0},
        {"1E- 2", 0.01},
        {"", 0.0},
        {"    ", 0.0},
        {".5", 0.5},
        {"-.5", -0.5},
        {"1 2 4 0", 1240.0},
        {"1e", 1.0},
        {"1e+", 1.0},
        {"12-3", 12.0},
        {"12+3", 12.0},
        {"1.2.3", 1.2},
        {"5x9", 5.0},
        {"1,5", 1.0},
        {"000123", 123.0},
        {"0.000123", 0.000123},
        {"E5", 0.0},
        {"-", 0.0},
        {".", 0.0},
        {".E5", 0.0},
        {"--5", 0.0},
        {"0E99999", 0.0},
        {"1E-400", 0.0},
        {"1E-99999999999", 0.0},
        {"4.9406564584124654E-324", std::numeric_limits<double>::denorm_min()},
        {"1.7976931348623157E308", std::numeric_limits<double>::max()},
        // Digits past the eighteenth only move the exponent.
        {"1234567890123456789012", 1.23456789012345678e21},
        {"3.14159265358979323846", 3.14159265358979323},
        {"0.0000000000123456789012345678999", 1.23456789012345678e-11},
        // Above the halfway point between 2^60 and the next double, but not
        // once cut to 18 digits.
        {"1152921504606847109", 1152921504606846976.0},
        {"1152921504606847200", 1152921504606847232.0},
    };
    auto sys = make_headless_system();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text_value(sys, c.text), c.value);
    }
}

TEST(TextValue, ReadsAmpersandFormsAsSixteenOrThirtyTwoBitIntegers) {
    const ValueCase cases[] = {
        {"&H10", 16.0},
        {"&hff", 255.0},
        {" &H1F", 31.0},
        {"&H7FFF", 32767.0},
        {"&H8000", -32768.0},
        {"&HFFFF", -1.0},
        {"&H10000", 65536.0},
        {"&H7FFFFFFF", 2147483647.0},
        {"&HFFFFFFFF", -1.0},
        {"&HF F", 255.0},
        {"&H1G", 1.0},
        {"&O17", 15.0},
        {"&o17", 15.0},
        {"&17", 15.0},
        {"&18", 1.0},
        {"&H", 0.0},
        {"&", 0.0},
        {"&X1", 0.0},
        {"& h 1f", 31.0},
        // A carriage return is skipped only inside a decimal number, so & ends it.
        {"\r&H10", 0.0},
    };
    auto sys = make_headless_system();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text_value(sys, c.text), c.value);
    }
}

std::string overflow_report_of(const char* text) {
    auto sys = make_headless_system();
    sys->process.output_redirected = true;
    sys->machine.dos.standard_output.is_console = false;
    try {
        text_value(sys, text);
    } catch (const ProcessExit& exit) {
        EXPECT_EQ(exit.exit_code, 0);
        return sys->machine.dos.standard_output.bytes;
    }
    return "no error";
}

TEST(TextValue, EndsWithOverflowBeyondTheDoubleRange) {
    for (const char* text : {"1D400", "-1E400", "1.8E308", "1E99999999999", "99999999999999999999E300",
                             "&H100000000"}) {
        SCOPED_TRACE(text);
        EXPECT_NE(overflow_report_of(text).find("\r\nOverflow in module KAROM161 at address "), std::string::npos);
    }
}

}  // namespace
}  // namespace karomix
