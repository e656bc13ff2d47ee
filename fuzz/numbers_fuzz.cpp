// The value of any text, and the printed forms of the values it gives.
#include <cmath>
#include <cstdint>
#include <limits>

#include "console/numbers.h"
#include "fuzz/fuzz_support.h"

using namespace karomix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > longest_text) return -1;
    const Text text = fuzz::bytes_of(data, size);
    auto sys = fuzz::quiet_system();
    double value = 0;
    if (!fuzz::ends_normally([&] { value = text_value(sys, text); })) return 0;
    if (!std::isfinite(value)) fuzz::broken("text_value gave a value that is not finite");
    // The printed forms of what was read, in each precision that holds it.
    format_number(value);
    field_form(value);
    if (std::fabs(value) <= std::numeric_limits<float>::max()) {
        const float single = static_cast<float>(value);
        format_number(single);
        const Text saved = field_form(single);
        // What the record saves reads back as a number again.
        double again = 0;
        if (!fuzz::ends_normally([&] { again = text_value(sys, saved); })) fuzz::broken("a saved value is unreadable");
        if (single != 0 && again == 0) fuzz::broken("a saved value reads back as 0");
    }
    return 0;
}
