#include "host/headless.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>

#include "host/capture.h"
#include "host/settings.h"
#include "machine/host_keys.h"

namespace karomix::host {

namespace {

using machine::HostKey;
using machine::Machine;

// The key that repeats: a keyboard repeats only the key pressed last, and
// only while it is still held.
struct Typematic {
    std::optional<HostKey> repeating;
    std::uint64_t generation = 0;
};

void schedule_repeat(Machine& machine, const std::shared_ptr<Typematic>& typematic, machine::Counts at,
                     std::uint64_t generation) {
    machine.schedule(at, [typematic, generation](Machine& m) {
        if (typematic->generation != generation || !typematic->repeating) return;
        machine::host_key_down(m, *typematic->repeating);
        schedule_repeat(m, typematic, m.now() + typematic_period_counts, generation);
    });
}

void key_down(Machine& machine, const std::shared_ptr<Typematic>& typematic, HostKey key) {
    machine::host_key_down(machine, key);
    ++typematic->generation;
    typematic->repeating.reset();
    if (key == HostKey::pause) return;  // the one key without typematic repeat
    typematic->repeating = key;
    schedule_repeat(machine, typematic, machine.now() + typematic_delay_counts, typematic->generation);
}

void key_up(Machine& machine, const std::shared_ptr<Typematic>& typematic, HostKey key) {
    machine::host_key_up(machine, key);
    if (typematic->repeating == key) {
        typematic->repeating.reset();
        ++typematic->generation;
    }
}

void take_shot(Machine& machine, const std::string& folder, const std::string& name) {
    if (folder.empty()) return;
    auto screen = std::make_unique<machine::ShownScreen>();
    machine::copy_shown_screen(machine.display, *screen);
    try {
        write_shot(folder, name, *screen);
    } catch (const std::runtime_error& error) {
        std::cerr << "karomix: " << error.what() << '\n';
    }
}

}  // namespace

void schedule_script(Machine& machine, const std::vector<ScriptEvent>& events, const std::string& capture_folder) {
    auto typematic = std::make_shared<Typematic>();
    machine::Counts last = 0;
    const auto at = [&](machine::Counts time, std::function<void(Machine&)> action) {
        last = std::max(last, time);
        machine.schedule(time, std::move(action));
    };
    for (const ScriptEvent& event : events) {
        const machine::Counts t = event.time;
        switch (event.action) {
        case ScriptAction::key_down:
            at(t, [typematic, key = event.key](Machine& m) { key_down(m, typematic, key); });
            break;
        case ScriptAction::key_up:
            at(t, [typematic, key = event.key](Machine& m) { key_up(m, typematic, key); });
            break;
        case ScriptAction::key_press: {
            const HostKey key = event.key;
            at(t, [typematic, key](Machine& m) { key_down(m, typematic, key); });
            at(t + key_stroke_counts, [typematic, key](Machine& m) { key_up(m, typematic, key); });
            break;
        }
        case ScriptAction::type: {
            // Each character is held for half its slot; Shift goes down before
            // the key and comes up after it.
            machine::Counts start = t;
            for (char character : event.text) {
                // The reader let through only characters that a key types.
                const machine::TypedCharacter typed = *machine::host_key_for_character(character);
                at(start, [typematic, typed](Machine& m) {
                    if (typed.shift) key_down(m, typematic, HostKey::lshift);
                    key_down(m, typematic, typed.key);
                });
                at(start + key_stroke_counts / 2, [typematic, typed](Machine& m) {
                    key_up(m, typematic, typed.key);
                    if (typed.shift) key_up(m, typematic, HostKey::lshift);
                });
                start += key_stroke_counts;
            }
            break;
        }
        case ScriptAction::mouse_move:
            at(t, [x = event.x, y = event.y](Machine& m) { machine::mouse_host_move(m, x, y); });
            break;
        case ScriptAction::mouse_button:
            at(t, [button = event.button, down = event.down](Machine& m) {
                machine::mouse_host_button(m, button, down);
            });
            break;
        case ScriptAction::shot:
            at(t, [capture_folder, name = event.text](Machine& m) { take_shot(m, capture_folder, name); });
            break;
        case ScriptAction::quit:
            at(t, [](Machine& m) { m.request_quit(); });
            break;
        }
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
