#include "devices/numeric.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>

#include "context/system.h"
#include "process/fatal.h"

namespace karomix {
namespace {

TEST(NextRandom, GivesTheGeneratorsSequenceFromTheStartState) {
    auto sys = make_headless_system();
    EXPECT_EQ(sys->keys.random_state, 327'680u);
    EXPECT_EQ(next_random(sys), 0.7055475115776062f);
    EXPECT_EQ(next_random(sys), 0.5334240198135376f);
    EXPECT_EQ(next_random(sys), 0.5795186161994934f);
    EXPECT_EQ(sys->keys.random_state, static_cast<std::uint32_t>(0.5795186161994934 * 16777216.0));
}

TEST(NextRandom, HasFullPeriodInHalfOpenUnitRange) {
    auto sys = make_headless_system();
    const std::uint32_t start = sys->keys.random_state;
    std::uint32_t period = 0;
    do {
        const float value = next_random(sys);
        ASSERT_GE(value, 0.0f);
        ASSERT_LT(value, 1.0f);
        ASSERT_EQ(sys->keys.random_state >> 24, 0u);
        ++period;
    } while (sys->keys.random_state != start && period <= (1u << 24));
    EXPECT_EQ(period, 1u << 24);
}

TEST(ReseedRandom, ReplacesTheMiddleBitsFromTheValuesPattern) {
    auto sys = make_headless_system();
    ASSERT_EQ(std::bit_cast<std::uint64_t>(43200.5), 0x40E5181000000000u);
    reseed_random(sys, 43200.5);
    EXPECT_EQ(sys->keys.random_state, 0x58F500u);
    EXPECT_EQ(next_random(sys), 0.7998010516166687f);
}

TEST(ReseedRandom, TheSameValueTwiceDoesNotRestartTheSequence) {
    auto sys = make_headless_system();
    reseed_random(sys, 43200.5);
    const float first = next_random(sys);
    const std::uint32_t low_bits = sys->keys.random_state & 0xFF;
    reseed_random(sys, 43200.5);
    EXPECT_EQ(sys->keys.random_state, 0x58F500u | low_bits);
    EXPECT_NE(next_random(sys), first);
}

struct RoundCase {
    long double value;
    std::int16_t result;
};

TEST(RoundToInteger, RoundsHalvesToEven) {
    const RoundCase cases[] = {
        {254.5L, 254}, {255.5L, 256}, {2.5L, 2}, {3.5L, 4}, {-2.5L, -2}, {-3.5L, -4}, {2.7L, 3},
        {-2.3L, -2}, {0.0L, 0}, {32767.4L, 32767}, {-32768.5L, -32768}, {-32767.6L, -32768},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<double>(c.value));
        auto sys = make_headless_system();
        EXPECT_EQ(round_to_integer(sys, c.value), c.result);
    }
}

TEST(RoundToInteger, OutsideSixteenBitsIsError6) {
    const long double cases[] = {32767.5L, 40000.0L, -32768.6L, -1e30L, std::nanl("")};
    for (const long double value : cases) {
        SCOPED_TRACE(static_cast<double>(value));
        auto sys = make_headless_system();
        sys->process.output_redirected = true;
        sys->machine.dos.standard_output.is_console = false;
        EXPECT_THROW(round_to_integer(sys, value), ProcessExit);
        EXPECT_EQ(sys->process.error_code, error::overflow);
        EXPECT_NE(sys->machine.dos.standard_output.bytes.find("Overflow in module KAROM161"), std::string::npos)
            << sys->machine.dos.standard_output.bytes;
    }
}

TEST(IntegerPart, RoundsTowardMinusInfinity) {
    // The round timer: the frame counter (a single) over 120, as computed.
    const float frames_before_last = 7199.0f;
    const float last_frame = 7200.0f;
    EXPECT_EQ(integer_part(static_cast<long double>(frames_before_last) / 120), 59.0L);
    EXPECT_EQ(integer_part(static_cast<long double>(last_frame) / 120), 60.0L);
    EXPECT_EQ(integer_part(2.7L), 2.0L);
    EXPECT_EQ(integer_part(-2.3L), -3.0L);
    EXPECT_EQ(integer_part(-3.0L), -3.0L);
    EXPECT_EQ(integer_part(0.9999999L), 0.0L);
    // The ball's first direction: a random number times 10.
    EXPECT_EQ(integer_part(static_cast<long double>(0.99999994f) * 10), 9.0L);
}

TEST(ToSingle, IsExact) {
    EXPECT_EQ(to_single(-32768), -32768.0f);
    EXPECT_EQ(to_single(32767), 32767.0f);
    EXPECT_EQ(to_single(144), 144.0f);
}

}  // namespace
}  // namespace karomix
