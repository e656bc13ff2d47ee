// Texts: 0 to 32,767 bytes, one per character, and the operations on them.
#pragma once
#include <cstdint>
#include <source_location>
#include <string>

#include "context/text.h"

namespace karomix {

struct System;

Text concat(System& system, const Text& a, const Text& b,
            std::source_location where = std::source_location::current());
bool texts_equal(const Text& a, const Text& b);
Text char_of(System& system, std::int16_t code, std::source_location where = std::source_location::current());
std::int16_t code_of(System& system, const Text& text, std::source_location where = std::source_location::current());
std::int16_t text_length(const Text& text);
Text left_part(System& system, const Text& text, std::int16_t n,
               std::source_location where = std::source_location::current());
Text middle_part(System& system, const Text& text, std::int16_t start, std::int16_t n,
                 std::source_location where = std::source_location::current());
Text repeat_char(System& system, std::int16_t n, std::int16_t code,
                 std::source_location where = std::source_location::current());

}  // namespace karomix
