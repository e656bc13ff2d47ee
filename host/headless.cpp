#include "host/headless.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "host/settings.h"
#include "machine/host_keys.h"

namespace karomix::host {

namespace {

using machine::HostKey;
using machine::Machine;

ScriptEvent key_event(ScriptAction action, HostKey key) {
    ScriptEvent event;
    event.action = action;
    event.key = key;
    return event;
}

}  // namespace

void schedule_script(Machine& machine, const std::vector<ScriptEvent>& events, HostInput& input) {
    // The events of one emulated time run as one machine event, as the
    // window applies all the input of one host sync at once: the game looks
    // at its input only after all of them, in a replay as when recorded.
    std::map<machine::Counts, std::vector<ScriptEvent>> by_time;
    const auto at = [&](machine::Counts time, ScriptEvent event) { by_time[time].push_back(std::move(event)); };
    for (const ScriptEvent& event : events) {
        const machine::Counts t = event.time;
        switch (event.action) {
        case ScriptAction::key_press:
            at(t, key_event(ScriptAction::key_down, event.key));
            at(t + key_stroke_counts, key_event(ScriptAction::key_up, event.key));
            break;
        case ScriptAction::type: {
            // Each character is held for half its slot; Shift goes down before
            // the key and comes up after it.
            machine::Counts start = t;
            for (char character : event.text) {
                // The reader let through only characters that a key types.
                const machine::TypedCharacter typed = *machine::host_key_for_character(character);
                if (typed.shift) at(start, key_event(ScriptAction::key_down, HostKey::lshift));
                at(start, key_event(ScriptAction::key_down, typed.key));
                at(start + key_stroke_counts / 2, key_event(ScriptAction::key_up, typed.key));
                if (typed.shift) at(start + key_stroke_counts / 2, key_event(ScriptAction::key_up, HostKey::lshift));
                start += key_stroke_counts;
            }
            break;
        }
        case ScriptAction::set:
            break;  // read before the machine starts
        case ScriptAction::command_end:
            machine.dos.command_ends.push_back(t);
            break;
        default:
            at(t, event);
            break;
        }
    }
    machine::Counts last = 0;
    for (auto& [time, group] : by_time) {
        last = time;
        machine.schedule(time, [&input, group = std::move(group)](Machine& m) {
            for (const ScriptEvent& event : group) input.apply(m, event);
        });
    }
    machine.schedule(last + run_on_after_script_counts, [](Machine& m) { m.request_quit(); });
}

std::vector<ScriptEvent> read_script_file(const std::string& path) {
    const auto fail = [&path] {
        throw SettingsError("KAROMIX_SCRIPT=" + path + ": cannot read the file (" + std::strerror(errno) +
                            "); accepted values: the path of a readable input script");
    };
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) fail();
    std::string text;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) text.append(buffer, got);
    if (std::ferror(file.get())) fail();
    return parse_script(text);
}

}  // namespace karomix::host
