// The settings file on any text, read as the game reads it, with no variable
// set over it.
#include <cstdint>

#include "fuzz/settings_check.h"

using namespace karomix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    host::SettingsFile file;
    try {
        file = host::parse_settings_file(fuzz::bytes_of(data, size), "karomix.conf");
    } catch (const host::SettingsError& error) {
        fuzz::check_error_line(error);
        return 0;
    }
    char* no_environment[] = {nullptr};
    fuzz::check_settings([](const char*) -> const char* { return nullptr; }, file, no_environment);
    return 0;
}
