// The settings read from any environment, and a machine started with them.
//
// The input is lines; the first byte of each picks a variable (one the host
// reads, most of the time) and the rest is its value.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fuzz/settings_check.h"

using namespace karomix;

namespace {

constexpr std::array<const char*, 14> names = {
    "KAROMIX_VIDEO",   "KAROMIX_SCRIPT", "KAROMIX_CAPTURE",    "KAROMIX_CLOCK",   "KAROMIX_SPEED",
    "KAROMIX_MOUSE",   "KAROMIX_SCALE",  "KAROMIX_FULLSCREEN", "KAROMIX_SCALING", "KAROMIX_STATS",
    "KAROMIX_VOLUME",  "KAROMIX_SPEAKER_FILTER", "KAROMIX_PRINTER", "PATH",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = fuzz::bytes_of(data, size);
    std::map<std::string, std::string> variables;
    std::vector<std::string> entries;
    for (std::size_t start = 0; start < input.size();) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        if (end > start) {
            const auto pick = static_cast<unsigned char>(input[start]);
            std::string value = input.substr(start + 1, end - start - 1);
            // A value cut at its first NUL, as the environment holds it.
            value = value.substr(0, value.find('\0'));
            const std::string name = pick < 240 ? names[pick % names.size()] : "X" + std::to_string(pick);
            variables[name] = value;
            entries.push_back(name + "=" + value);
        }
        start = end + 1;
    }
    std::vector<char*> environment;
    for (std::string& entry : entries) environment.push_back(entry.data());
    environment.push_back(nullptr);

    const auto lookup = [&](const char* name) -> const char* {
        const auto found = variables.find(name);
        return found == variables.end() ? nullptr : found->second.c_str();
    };
    fuzz::check_settings(lookup, {}, environment.data());
    return 0;
}
