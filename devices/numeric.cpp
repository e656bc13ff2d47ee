#include "devices/numeric.h"

#include <bit>
#include <cmath>

#include "context/error.h"
#include "context/system.h"

namespace karomix {

namespace {
constexpr std::uint32_t random_multiplier = 0xFD43FD;
constexpr std::uint32_t random_increment = 0xC39EC3;
constexpr std::uint32_t random_mask = 0xFFFFFF;  // the state has 24 bits
constexpr float random_modulus = 16'777'216.0f;
}  // namespace

void reseed_random(System& system, double value) {
    const std::uint64_t pattern = std::bit_cast<std::uint64_t>(value);
    // The top two 16-bit words of the pattern: the sign, exponent and top significand bits.
    const std::uint32_t high = static_cast<std::uint32_t>(pattern >> 48) & 0xFFFF;
    const std::uint32_t next = static_cast<std::uint32_t>(pattern >> 32) & 0xFFFF;
    std::uint32_t& state = system.keys.random_state;
    state = (state & 0xFF) | ((high ^ next) << 8);
}

float next_random(System& system) {
    std::uint32_t& state = system.keys.random_state;
    state = static_cast<std::uint32_t>((std::uint64_t{state} * random_multiplier + random_increment) & random_mask);
    return static_cast<float>(state) / random_modulus;
}

std::int16_t round_to_integer(System& system, long double value, std::source_location where) {
    // The default rounding mode: to nearest, halves to even.
    const long double rounded = std::nearbyint(value);
    if (!(rounded >= -32768.0L && rounded <= 32767.0L)) fatal_error(system, error::overflow, where);
    return static_cast<std::int16_t>(rounded);
}

long double integer_part(long double value) { return std::floor(value); }

float to_single(std::int16_t value) { return static_cast<float>(value); }

}  // namespace karomix
