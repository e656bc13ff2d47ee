// Random numbers and the conversions between numbers and 16-bit integers.
#pragma once
#include <cstdint>
#include <source_location>

namespace karomix {

struct System;

void reseed_random(System& system, double value);
float next_random(System& system);

// Nearest, halves to even; error 6 outside -32768..32767. The argument is the
// value as computed, before it is stored.
std::int16_t round_to_integer(System& system, long double value,
                              std::source_location where = std::source_location::current());
// Toward minus infinity, from the value as computed.
long double integer_part(long double value);
float to_single(std::int16_t value);

}  // namespace karomix
