// The replay reader on any text: a replay is taken only whole, a setting only
// once, and every event it takes writes back to a line that reads the same.
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "host/session/replay_recorder.h"
#include "host/session/script.h"
#include "host/session/settings.h"

using namespace karomix;

namespace {

// The text with its last line replaced by the checksum of the lines above it,
// so that fuzzing reaches past the checksum.
std::string with_checksum(std::string_view text) {
    const std::size_t end = text.rfind('\n', text.empty() ? 0 : text.size() - 1);
    const std::string_view lines = end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
    host::Sha256 hash;
    hash.add(lines);
    return std::string(lines) + host::checksum_line(hash);
}

void check_error(const host::ScriptError& error) {
    if (error.line < 1) fuzz::broken("an error without its line");
    for (const char c : std::string_view(error.what())) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
            fuzz::broken("a raw byte in a script error");
        }
    }
}

void read(const std::string& text) {
    std::vector<host::ScriptEvent> events;
    try {
        events = host::parse_script(text);
        host::Settings settings;
        host::apply_script_settings(settings, events);
    } catch (const host::ScriptError& error) {
        check_error(error);
        return;
    }
    for (const host::ScriptEvent& event : events) {
        if (event.action == host::ScriptAction::set) continue;
        const auto again = host::parse_script(host::script_line(event));
        if (again.size() != 1) fuzz::broken("an event writes back as no line");
        const host::ScriptEvent& back = again.front();
        if (back.time != event.time || back.action != event.action || back.text != event.text ||
            back.path.size() != event.path.size() || back.claim.name != event.claim.name ||
            back.claim.score != event.claim.score || back.claim.record_sha256 != event.claim.record_sha256) {
            fuzz::broken("an event reads back otherwise than it was written");
        }
        for (std::size_t i = 0; i < back.path.size(); ++i) {
            if (back.path[i].time != event.path[i].time || back.path[i].x != event.path[i].x ||
                back.path[i].y != event.path[i].y) {
                fuzz::broken("a pointer move reads back otherwise than it was written");
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzz::bytes_of(data, size);
    read(text);
    if (text.starts_with(host::replay_header_prefix)) read(with_checksum(text));
    return 0;
}
