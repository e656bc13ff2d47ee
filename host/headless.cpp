#include "host/headless.h"

#include <sys/stat.h>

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

// Every action of `event` with its time, in the order they are queued.
template <class At>
void actions_of(const ScriptEvent& event, const std::shared_ptr<Typematic>& typematic,
                const std::string& capture_folder, At&& at) {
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

struct Feed {
    ScriptEvents events;
    std::shared_ptr<Typematic> typematic = std::make_shared<Typematic>();
    std::string capture_folder;
};

void queue_event(Machine& machine, const std::shared_ptr<Feed>& feed, const ScriptEvent& event);

void queue_next(Machine& machine, const std::shared_ptr<Feed>& feed) {
    if (!feed->events) return;
    std::optional<ScriptEvent> next;
    try {
        next = feed->events();
    } catch (const ScriptError& error) {
        std::cerr << "script:" << error.line << ": " << error.what() << '\n';
        feed->events = nullptr;
        return;
    } catch (const SettingsError& error) {
        std::cerr << "karomix: " << error.what() << '\n';
        feed->events = nullptr;
        return;
    }
    if (next) queue_event(machine, feed, *next);
}

// The first action also queues the next line's, before it runs: an action may
// wait inside (the BIOS beep), and the next line must be on the clock then.
void queue_event(Machine& machine, const std::shared_ptr<Feed>& feed, const ScriptEvent& event) {
    bool first = true;
    actions_of(event, feed->typematic, feed->capture_folder,
               [&](machine::Counts time, std::function<void(Machine&)> action) {
                   if (first) {
                       first = false;
                       action = [feed, action = std::move(action)](Machine& m) {
                           queue_next(m, feed);
                           action(m);
                       };
                   }
                   machine.schedule_input(time, std::move(action));
               });
}

}  // namespace

machine::Counts last_action_time(const ScriptEvent& event) {
    machine::Counts last = 0;
    actions_of(event, nullptr, {}, [&](machine::Counts time, auto&&) { last = std::max(last, time); });
    return last;
}

void schedule_script(Machine& machine, ScriptEvents events, machine::Counts last_action,
                     const std::string& capture_folder) {
    auto feed = std::make_shared<Feed>();
    feed->events = std::move(events);
    feed->capture_folder = capture_folder;
    queue_next(machine, feed);
    machine.schedule_input(last_action + run_on_after_script_counts, [](Machine& m) { m.request_quit(); });
}

void schedule_script(Machine& machine, const std::vector<ScriptEvent>& events, const std::string& capture_folder) {
    machine::Counts last = 0;
    for (const ScriptEvent& event : events) last = std::max(last, last_action_time(event));
    auto held = std::make_shared<std::vector<ScriptEvent>>(events);
    ScriptEvents next = [held, index = std::size_t{0}]() mutable -> std::optional<ScriptEvent> {
        if (index == held->size()) return std::nullopt;
        return (*held)[index++];
    };
    schedule_script(machine, std::move(next), last, capture_folder);
}

// ---- ScriptFile

// "e": close-on-exec, so that the programs the game starts do not hold it.
ScriptFile::ScriptFile(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "rbe")) {
    if (!file_) fail_to_read();
    struct stat status {};
    in_memory_ = ::fstat(::fileno(file_.get()), &status) != 0 || !S_ISREG(status.st_mode);
    // Checked whole before the run starts.
    while (auto event = read_event()) {
        last_action_ = std::max(last_action_, last_action_time(*event));
        if (in_memory_) kept_.push_back(std::move(*event));
    }
    if (!in_memory_) {
        if (std::fseek(file_.get(), 0, SEEK_SET) != 0) fail_to_read();
        place_ = {};
    }
}

ScriptFile::LineBuffer::~LineBuffer() { std::free(data); }

void ScriptFile::fail_to_read() const {
    throw SettingsError("KAROMIX_SCRIPT=" + path_ + ": cannot read the file (" + std::strerror(errno) +
                        "); accepted values: the path of a readable input script");
}

std::optional<ScriptEvent> ScriptFile::read_event() {
    for (;;) {
        errno = 0;
        const ssize_t length = ::getline(&line_.data, &line_.capacity, file_.get());
        if (length < 0) {
            if (std::ferror(file_.get())) fail_to_read();
            return std::nullopt;
        }
        std::string_view line(line_.data, static_cast<std::size_t>(length));
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        if (auto event = parse_script_line(line, place_)) return event;
    }
}

std::optional<ScriptEvent> ScriptFile::next() {
    if (!in_memory_) return read_event();
    if (kept_.empty()) return std::nullopt;
    ScriptEvent event = std::move(kept_.front());
    kept_.pop_front();
    return event;
}

std::vector<ScriptEvent> read_script_file(const std::string& path) {
    ScriptFile file(path);
    std::vector<ScriptEvent> events;
    while (auto event = file.next()) events.push_back(std::move(*event));
    return events;
}

}  // namespace karomix::host
