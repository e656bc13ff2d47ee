#include "console/numbers.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "context/error.h"

namespace karomix {

namespace {

enum class Form : std::uint8_t { printed, text, field };

// Large enough for the longest form of any kind: sign, 16 digits, point,
// letter, exponent sign, three exponent digits, trailing blank.
using Buffer = std::array<char, 32>;

struct FloatKind {
    int significant;   // digits kept after rounding, and the fixed-form limit
    int expanded;      // digits of the stored value read before rounding
    char letter;
};

constexpr FloatKind single_kind{7, 16, 'E'};
constexpr FloatKind double_kind{16, 20, 'D'};

// A rounded magnitude: the digits d1 d2 ... dn (no trailing zero) and the
// power of ten of d1, so that the value is d1.d2...dn × 10^lead.
struct Digits {
    std::array<char, 24> digit{};
    int count = 0;
    int lead = 0;
};

// The expansion comes from to_chars on a double: a single widened to double is
// exact, and to_chars rounds correctly from the exact binary value, so the 16
// digits are the exact expansion rounded at the 16th digit. Against a plain
// cut at 16 digits that can differ only by one unit in the 16th digit, which
// moves the 7-digit result only if digits 8 to 16 read 499999999 and the 17th
// is 5 or more; no finite single has such an expansion (checked over all of
// them). A double is read to 20 digits, so only digits 17 to 20 of 4999 with a
// carry could matter there.
Digits round_magnitude(double magnitude, const FloatKind& kind) {
    std::array<char, 48> text;
    const char* end = std::to_chars(text.data(), text.data() + text.size(), magnitude,
                                    std::chars_format::scientific, kind.expanded - 1).ptr;
    // text is d.ddd...e±XX
    Digits digits;
    const char* p = text.data();
    for (; *p != 'e'; ++p) {
        if (*p != '.') digits.digit[digits.count++] = *p;
    }
    std::from_chars(p + (p[1] == '+' ? 2 : 1), end, digits.lead);

    // Half away from zero on the decimal digits.
    const bool round_up = digits.digit[kind.significant] >= '5';
    digits.count = kind.significant;
    if (round_up) {
        int i = kind.significant - 1;
        while (i >= 0 && digits.digit[i] == '9') digits.digit[i--] = '0';
        if (i >= 0) {
            ++digits.digit[i];
        } else {
            digits.digit[0] = '1';
            digits.count = 1;
            ++digits.lead;
        }
    }
    while (digits.count > 1 && digits.digit[digits.count - 1] == '0') --digits.count;
    return digits;
}

char* put(char* out, char c, int times = 1) {
    for (int i = 0; i < times; ++i) *out++ = c;
    return out;
}

char* put(char* out, const char* from, int count) {
    for (int i = 0; i < count; ++i) *out++ = from[i];
    return out;
}

char* put_sign_place(char* out, bool negative, Form form) {
    if (negative) return put(out, '-');
    if (form != Form::field) return put(out, ' ');
    return out;
}

Text finish(Buffer& buffer, char* out, Form form) {
    if (form == Form::printed) out = put(out, ' ');
    return Text(buffer.data(), static_cast<std::size_t>(out - buffer.data()));
}

// Writes the digit string of a nonzero finite magnitude.
char* put_float_digits(char* out, double magnitude, const FloatKind& kind) {
    const Digits digits = round_magnitude(magnitude, kind);
    const int n = digits.count;
    const int e = digits.lead - n + 1;  // the rounded value is d × 10^e, d read as an integer
    const int p = n + e;                // digits before the decimal point
    const char* d = digits.digit.data();
    if (std::abs(e) > kind.significant || p > kind.significant) {
        out = put(out, d[0]);
        if (n > 1) {
            out = put(out, '.');
            out = put(out, d + 1, n - 1);
        }
        out = put(out, kind.letter);
        out = put(out, digits.lead < 0 ? '-' : '+');
        const int exponent = std::abs(digits.lead);
        if (exponent < 10) out = put(out, '0');
        return std::to_chars(out, out + 4, exponent).ptr;
    }
    if (e >= 0) {
        out = put(out, d, n);
        return put(out, '0', e);
    }
    if (p > 0) {
        out = put(out, d, p);
        out = put(out, '.');
        return put(out, d + p, n - p);
    }
    out = put(out, '.');
    out = put(out, '0', -p);
    return put(out, d, n);
}

Text float_form(double value, const FloatKind& kind, Form form) {
    Buffer buffer;
    char* out = buffer.data();
    // Zero of either sign has a blank in the sign place; so has a NaN.
    out = put_sign_place(out, value < 0, form);
    if (value == 0) {
        out = put(out, '0');
    } else if (std::isnan(value)) {
        // Not reachable from the game: its arithmetic stops with an error first.
        out = put(out, "NAN", 3);
    } else if (std::isinf(value)) {
        out = put(out, "INF", 3);
    } else {
        out = put_float_digits(out, std::fabs(value), kind);
    }
    return finish(buffer, out, form);
}

Text integer_form(std::int32_t value, Form form) {
    Buffer buffer;
    char* out = buffer.data();
    out = put_sign_place(out, value < 0, form);
    // Through 64 bits so that the most negative value has a magnitude.
    const std::int64_t magnitude = std::abs(static_cast<std::int64_t>(value));
    out = std::to_chars(out, buffer.data() + buffer.size(), magnitude).ptr;
    return finish(buffer, out, form);
}

// Reads the text one character at a time, passing over the characters a
// number may have anywhere inside it.
class NumberReader {
public:
    explicit NumberReader(std::string_view text) : text_(text) {}
    // The next character that counts, upper case; 0 at the end.
    char peek() {
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
                return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
            }
            ++at_;
        }
        return 0;
    }
    void take() { ++at_; }
    bool take_if(char c) {
        if (peek() != c) return false;
        take();
        return true;
    }
    bool peek_digit() {
        const char c = peek();
        return c >= '0' && c <= '9';
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// The ampersand forms: &H hexadecimal, &O or & with digits octal, with blanks
// and line ends passed over as in a decimal number. Digits are read into 32
// bits; a value that fits in 16 bits is a 16-bit two's-complement number
// (&HFFFF is -1), a larger one a 32-bit two's-complement number (&H10000 is
// 65536, &HFFFFFFFF is -1). More than 32 bits is an overflow. The first
// character that is not a digit of the base ends the number, so a type suffix
// is simply ignored; &H with no digits gives 0.
double ampersand_value(System& system, std::string_view rest, const std::source_location& where) {
    NumberReader reader(rest);
    unsigned base = 8;
    if (reader.take_if('H')) {
        base = 16;
    } else {
        reader.take_if('O');
    }
    std::uint64_t value = 0;
    for (;;) {
        const char c = reader.peek();
        unsigned digit = base;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        }
        if (digit >= base) break;
        reader.take();
        value = value * base + digit;
        if (value > 0xFFFF'FFFFu) fatal_error(system, error::overflow, where);
    }
    if (value <= 0xFFFF) return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

constexpr int kept_digits = 18;
// Beyond this an exponent cannot change the result (over- or underflow either way).
constexpr int exponent_limit = 100'000;

}  // namespace

double text_value(System& system, const Text& text, std::source_location where) {
    std::string_view rest(text);
    // A carriage return is not skipped here: before an ampersand it makes the text a decimal one.
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\n')) {
        rest.remove_prefix(1);
    }
    if (!rest.empty() && rest.front() == '&') return ampersand_value(system, rest.substr(1), where);

    NumberReader reader(rest);
    // The value is the kept digits × 10^exponent.
    std::array<char, kept_digits> kept{};
    int kept_count = 0;
    int exponent = 0;
    bool any_digit = false;
    const bool negative = reader.take_if('-');
    if (!negative) reader.take_if('+');
    bool after_point = false;
    for (;;) {
        if (reader.peek_digit()) {
            const char digit = reader.peek();
            reader.take();
            any_digit = true;
            if (kept_count == 0 && digit == '0') {
                if (after_point) --exponent;
            } else if (kept_count < kept_digits) {
                kept[kept_count++] = digit;
                if (after_point) --exponent;
            } else if (!after_point) {
                ++exponent;
            }
        } else if (!after_point && reader.take_if('.')) {
            after_point = true;
        } else {
            break;
        }
    }
    if (!any_digit) return 0.0;
    if (reader.peek() == 'E' || reader.peek() == 'D') {
        reader.take();
        const bool exponent_negative = reader.take_if('-');
        if (!exponent_negative) reader.take_if('+');
        int written = 0;
        while (reader.peek_digit()) {
            if (written < exponent_limit) written = written * 10 + (reader.peek() - '0');
            reader.take();
        }
        exponent += exponent_negative ? -written : written;
    }
    if (kept_count == 0) return 0.0;

    // from_chars rounds the decimal value correctly to the nearest double.
    std::array<char, kept_digits + 16> decimal;
    char* out = put(decimal.data(), kept.data(), kept_count);
    out = put(out, 'e');
    out = std::to_chars(out, decimal.data() + decimal.size(), exponent).ptr;
    double value = 0;
    const auto result = std::from_chars(decimal.data(), out, value);
    if (result.ec == std::errc::result_out_of_range) {
        // Out of range one way or the other: the place of the leading digit tells which.
        if (exponent + kept_count > 0) fatal_error(system, error::overflow, where);
        value = 0;
    }
    return negative ? -value : value;
}

Text format_number(float value) { return float_form(value, single_kind, Form::printed); }
Text format_number(double value) { return float_form(value, double_kind, Form::printed); }
Text format_number(std::int16_t value) { return integer_form(value, Form::printed); }
Text format_number(std::int32_t value) { return integer_form(value, Form::printed); }

Text number_text(float value) { return float_form(value, single_kind, Form::text); }
Text number_text(double value) { return float_form(value, double_kind, Form::text); }
Text number_text(std::int16_t value) { return integer_form(value, Form::text); }
Text number_text(std::int32_t value) { return integer_form(value, Form::text); }

Text field_form(float value) { return float_form(value, single_kind, Form::field); }
Text field_form(double value) { return float_form(value, double_kind, Form::field); }
Text field_form(std::int16_t value) { return integer_form(value, Form::field); }
Text field_form(std::int32_t value) { return integer_form(value, Form::field); }

}  // namespace karomix
