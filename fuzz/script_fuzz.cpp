// The headless input-script parser on any text.
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "host/script.h"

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
    }
    return 0;
}
