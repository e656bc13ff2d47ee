// The headless input-script parser on any text.
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "host/session/script.h"

using namespace karomix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzz::bytes_of(data, size);
    try {
        const auto events = host::parse_script(text);
        for (const auto& event : events) {
            if (event.time < 0) fuzz::broken("an event before machine start");
            if (event.line < 1) fuzz::broken("an event without its line");
        }
    } catch (const host::ScriptError& error) {
        if (error.line < 1) fuzz::broken("an error without its line");
        // The message goes to standard error: the line's bytes are shown escaped.
        for (const char c : std::string_view(error.what())) {
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
                fuzz::broken("a raw byte in a script error");
            }
        }
    }
    return 0;
}
