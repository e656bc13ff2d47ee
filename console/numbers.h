// The printed, text and field forms of numbers, and the value of a text.
#pragma once
#include <cstdint>
#include <source_location>

#include "console/texts.h"

namespace karomix {

struct System;

// Printed form: sign place, digits, one trailing blank.
Text format_number(float value);
Text format_number(double value);
Text format_number(std::int16_t value);
Text format_number(std::int32_t value);
// Text form: sign place and digits.
Text number_text(float value);
Text number_text(double value);
Text number_text(std::int16_t value);
Text number_text(std::int32_t value);
// Field form (the top-score file): the text form without a leading blank.
Text field_form(float value);
Text field_form(double value);
Text field_form(std::int16_t value);
Text field_form(std::int32_t value);

// The double-precision value of a text; error 6 beyond the double range.
double text_value(System& system, const Text& text, std::source_location where = std::source_location::current());

}  // namespace karomix
