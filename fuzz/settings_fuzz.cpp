// The settings read from any environment, and a machine started with them.
//
// The input is lines; the first byte of each picks a variable (one the host
// reads, most of the time) and the rest is its value.
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "devices/clock.h"
#include "fuzz/fuzz_support.h"
#include "host/settings.h"

using namespace karomix;

namespace {

constexpr std::array<const char*, 12> names = {
    "KAROMIX_VIDEO",      "KAROMIX_SCRIPT", "KAROMIX_CAPTURE", "KAROMIX_CLOCK",
    "KAROMIX_SPEED",      "KAROMIX_MOUSE",  "KAROMIX_SCALE",   "KAROMIX_FULLSCREEN",
    "KAROMIX_VOLUME",     "KAROMIX_SPEAKER_FILTER", "KAROMIX_PRINTER", "PATH",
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

    host::Settings settings;
    try {
        settings = host::read_settings([&](const char* name) -> const char* {
            const auto found = variables.find(name);
            return found == variables.end() ? nullptr : found->second.c_str();
        });
    } catch (const host::SettingsError& error) {
        if (std::string(error.what()).find('\n') != std::string::npos) fuzz::broken("a settings error of two lines");
        return 0;
    }
    if (!(settings.speed >= 0.001 && settings.speed <= 1000)) fuzz::broken("a speed outside its range");
    if (settings.clock_hundredths && (*settings.clock_hundredths < 0 || *settings.clock_hundredths >= 24 * 360000)) {
        fuzz::broken("a clock outside the day");
    }
    machine::Config config = host::machine_config(settings, environment.data(), 0);
    config.deadline = 10 * machine::timer_hz;
    System system(config);
    system.process.output_redirected = true;
    system.machine.dos.standard_output.is_console = false;
    fuzz::ends_normally([&] {
        for (int i = 0; i < 50; ++i) system.machine.step();
        const float seconds = clock_seconds(system);
        if (!(seconds >= 0 && seconds < 86400)) fuzz::broken("the clock outside the day");
    });
    return 0;
}
