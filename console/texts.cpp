#include "console/texts.h"

#include "context/error.h"

namespace karomix {

namespace {

void check_code(System& system, std::int16_t code, const std::source_location& where) {
    if (code < 0 || code > 255) fatal_error(system, error::illegal_function_call, where);
}

void check_count(System& system, std::int16_t n, const std::source_location& where) {
    if (n < 0) fatal_error(system, error::illegal_function_call, where);
}

}  // namespace

Text concat(System& system, const Text& a, const Text& b, std::source_location where) {
    if (a.size() + b.size() > longest_text) fatal_error(system, error::illegal_function_call, where);
    Text joined;
    joined.reserve(a.size() + b.size());
    joined += a;
    joined += b;
    return joined;
}

bool texts_equal(const Text& a, const Text& b) { return a == b; }

Text char_of(System& system, std::int16_t code, std::source_location where) {
    check_code(system, code, where);
    return Text(1, static_cast<char>(static_cast<unsigned char>(code)));
}

std::int16_t code_of(System& system, const Text& text, std::source_location where) {
    if (text.empty()) fatal_error(system, error::illegal_function_call, where);
    return static_cast<unsigned char>(text.front());
}

std::int16_t text_length(const Text& text) { return static_cast<std::int16_t>(text.size()); }

Text left_part(System& system, const Text& text, std::int16_t n, std::source_location where) {
    check_count(system, n, where);
    return text.substr(0, static_cast<std::size_t>(n));
}

Text middle_part(System& system, const Text& text, std::int16_t start, std::int16_t n,
                 std::source_location where) {
    if (start < 1) fatal_error(system, error::illegal_function_call, where);
    check_count(system, n, where);
    const std::size_t first = static_cast<std::size_t>(start - 1);
    if (first >= text.size()) return Text();
    return text.substr(first, static_cast<std::size_t>(n));
}

Text repeat_char(System& system, std::int16_t n, std::int16_t code, std::source_location where) {
    check_count(system, n, where);
    check_code(system, code, where);
    return Text(static_cast<std::size_t>(n), static_cast<char>(static_cast<unsigned char>(code)));
}

}  // namespace karomix
