#include "host/session/script_player.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>

#include "host/session/settings.h"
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

// Every action of `event` with its time, in the order they are queued, as
// the events HostInput applies.
template <class At>
void actions_of(const ScriptEvent& event, At&& at) {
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
    case ScriptAction::command_end:
        break;  // taken before the run starts
    default:
        at(t, event);
        break;
    }
}

struct Feed {
    ScriptEvents events;
    HostInput* input = nullptr;
};

void queue_event(Machine& machine, const std::shared_ptr<Feed>& feed, const ScriptEvent& event);

void queue_next(Machine& machine, const std::shared_ptr<Feed>& feed) {
    // A line without actions (set, command-end) passes the turn on at once.
    for (bool queued = false; !queued && feed->events;) {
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
        if (!next) return;
        bool any = false;
        actions_of(*next, [&](machine::Counts, const ScriptEvent&) { any = true; });
        if (any) {
            queue_event(machine, feed, *next);
            queued = true;
        }
    }
}

// Each action is input of its own on the clock, as the window's is: the
// actions of one time still run as one machine event, and the ones after an
// action that waits inside (the BIOS beep) run at the first step of its wait.
// The first action of a line also queues the next line's, before it runs, so
// that the next line is on the clock during such a wait.
void queue_event(Machine& machine, const std::shared_ptr<Feed>& feed, const ScriptEvent& event) {
    bool first = true;
    actions_of(event, [&](machine::Counts time, const ScriptEvent& action) {
        machine.schedule_input(time, [feed, action, reads_next_line = first](Machine& m) {
            if (reads_next_line) queue_next(m, feed);
            feed->input->apply(m, action);
        });
        first = false;
    });
}

}  // namespace

machine::Counts last_action_time(const ScriptEvent& event) {
    machine::Counts last = 0;
    actions_of(event, [&](machine::Counts time, const ScriptEvent&) { last = std::max(last, time); });
    return last;
}

void schedule_script(Machine& machine, ScriptEvents events, machine::Counts last_action, HostInput& input) {
    auto feed = std::make_shared<Feed>();
    feed->events = std::move(events);
    feed->input = &input;
    queue_next(machine, feed);
    machine.schedule_input(last_action + run_on_after_script_counts, [](Machine& m) { m.request_quit(); });
}

void schedule_script(Machine& machine, const std::vector<ScriptEvent>& events, HostInput& input) {
    hand_over_command_ends(machine, events);
    machine::Counts last = 0;
    for (const ScriptEvent& event : events) last = std::max(last, last_action_time(event));
    auto held = std::make_shared<std::vector<ScriptEvent>>(events);
    ScriptEvents next = [held, index = std::size_t{0}]() mutable -> std::optional<ScriptEvent> {
        if (index == held->size()) return std::nullopt;
        return (*held)[index++];
    };
    schedule_script(machine, std::move(next), last, input);
}

void hand_over_command_ends(Machine& machine, const std::vector<ScriptEvent>& events) {
    for (const ScriptEvent& event : events) {
        if (event.action == ScriptAction::command_end) machine.dos.command_ends.push_back(event.time);
    }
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
        if (event->action == ScriptAction::set || event->action == ScriptAction::command_end) {
            replay_lines_.push_back(*event);
        }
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
