#include "host/session/script_player.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "host/session/pacing.h"
#include "host/session/settings.h"
#include "host/session/shown_text.h"
#include "machine/host_keys.h"

#ifdef __EMSCRIPTEN__
// host/browser/host_streams.js
extern "C" int karomix_drain_stream(const char* path, const char* copy, int wait_milliseconds, int max_line);
extern "C" int karomix_path_is_stream(const char* path);
#endif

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
    case ScriptAction::moves:
        for (const MouseStep& step : event.path) {
            ScriptEvent move;
            move.action = ScriptAction::mouse_move;
            move.x = step.x;
            move.y = step.y;
            at(step.time, move);
        }
        break;
    case ScriptAction::set:
    case ScriptAction::command_end:
    case ScriptAction::record:
        break;  // taken before the run starts, or only checked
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
            std::fprintf(stderr, "script:%lld: %s\n", static_cast<long long>(error.line), error.what());
            feed->events = nullptr;
            return;
        } catch (const SettingsError& error) {
            std::fprintf(stderr, "karomix: %s\n", error.what());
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

namespace {

std::string speed_text(double speed) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", speed);
    return text;
}

}  // namespace

namespace {

// Waits this long for a writer to a FIFO that has none yet.
constexpr int fifo_writer_wait_milliseconds = 10'000;

}  // namespace

// Close-on-exec, so that the programs the game starts do not hold it. A FIFO
// is opened without waiting for a writer, then waited for a bounded time.
ScriptFile::ScriptFile(const std::string& path) : path_(path) {
    bool copied = false;  // a stream, which cannot be read twice
#ifdef __EMSCRIPTEN__
    // Node.js can neither wait on a descriptor nor read a stream as a file: a
    // stream is copied whole into a private file first.
    if (karomix_path_is_stream(path.c_str()) != 0) {
        file_.reset(copy_of_stream());
    } else
#endif
    {
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (descriptor < 0) fail_to_read();
        struct stat status {};
        if (::fstat(descriptor, &status) != 0) {
            const int error = errno;
            ::close(descriptor);
            errno = error;
            fail_to_read();
        }
        if (S_ISFIFO(status.st_mode)) wait_for_writer(descriptor);
        ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
        file_.reset(::fdopen(descriptor, "rb"));
        if (!file_) {
            ::close(descriptor);
            fail_to_read();
        }
        copied = !S_ISREG(status.st_mode);
    }
    // A file that cannot be read twice (a pipe, a terminal) is read from a
    // private copy of the lines checked.
    std::unique_ptr<std::FILE, Closer> copy;
    if (copied) {
        copy.reset(std::tmpfile());
        if (!copy) fail_to_read();
    }
    // Checked whole before the run starts.
    while (auto event = read_event(copy.get())) {
        if (const machine::Counts last = last_action_time(*event); last >= last_action_) {
            last_action_ = last;
            last_action_line_ = event->line;
        }
        if (event->action == ScriptAction::set || event->action == ScriptAction::command_end ||
            event->action == ScriptAction::record) {
            replay_lines_.push_back(*event);
        }
    }
    finish_script(place_);
    replay_ = place_.replay;
    if (copied) {
        if (std::fflush(copy.get()) != 0) fail_to_read();
        file_ = std::move(copy);
    }
    if (std::fseek(file_.get(), 0, SEEK_SET) != 0) fail_to_read();
    place_ = {};
}

void ScriptFile::fail_for_no_writer() const {
    throw SettingsError("KAROMIX_SCRIPT=" + shown(path_) + ": no one wrote to the FIFO within " +
                        std::to_string(fifo_writer_wait_milliseconds / 1000) +
                        " s; accepted values: the path of a readable input script");
}

void ScriptFile::wait_for_writer(int descriptor) const {
    pollfd waiting{descriptor, POLLIN, 0};
    if (::poll(&waiting, 1, fifo_writer_wait_milliseconds) <= 0) {
        ::close(descriptor);
        fail_for_no_writer();
    }
}

#ifdef __EMSCRIPTEN__
std::FILE* ScriptFile::copy_of_stream() const {
    char name[] = "/tmp/karomix-script-XXXXXX";
    const int descriptor = ::mkstemp(name);
    if (descriptor < 0) fail_to_read();
    ::close(descriptor);
    const int result = karomix_drain_stream(path_.c_str(), name, fifo_writer_wait_milliseconds,
                                            static_cast<int>(max_script_line_bytes) + 1);
    std::FILE* copy = result == 0 ? std::fopen(name, "rb") : nullptr;
    ::unlink(name);  // open, it stays readable until closed
    if (result == -1) fail_for_no_writer();
    if (result > 0) throw ScriptError(result, "line longer than " + std::to_string(max_script_line_bytes) + " bytes");
    if (!copy) fail_to_read();
    return copy;
}
#endif

void ScriptFile::fail_to_read() const {
    throw SettingsError("KAROMIX_SCRIPT=" + shown(path_) + ": cannot read the file (" + std::strerror(errno) +
                        "); accepted values: the path of a readable input script");
}

bool ScriptFile::read_line(std::FILE* copy) {
    line_.clear();
    for (;;) {
        const int c = std::getc(file_.get());
        if (c == EOF) {
            if (std::ferror(file_.get())) fail_to_read();
            if (line_.empty()) return false;
            break;
        }
        if (c == '\n') {
            if (copy) std::fputc('\n', copy);
            break;
        }
        // A byte beyond the limit (and a CR) is enough to refuse the line: the rest is never held.
        if (line_.size() > max_script_line_bytes + 1) {
            throw ScriptError(place_.line + 1,
                              "line longer than " + std::to_string(max_script_line_bytes) + " bytes");
        }
        line_ += static_cast<char>(c);
        if (copy) std::fputc(c, copy);
    }
    if (copy && std::ferror(copy)) fail_to_read();
    return true;
}

std::optional<ScriptEvent> ScriptFile::read_event(std::FILE* copy) {
    while (read_line(copy)) {
        if (auto event = parse_script_line(line_, place_)) return event;
    }
    return std::nullopt;
}

std::optional<ScriptEvent> ScriptFile::next() {
    auto event = read_event(nullptr);
    if (!event) finish_script(place_);
    return event;
}

void check_script_work(const ScriptFile& script, double speed) {
    const double work_seconds = static_cast<double>(script.last_action()) /
                                static_cast<double>(machine::timer_hz) * std::max(speed, 1.0);
    if (work_seconds > static_cast<double>(latest_script_seconds)) {
        throw ScriptError(script.last_action_line(),
                          "at speed " + speed_text(speed) +
                              " the script runs past a day of the emulated processor's work (the longest a script "
                              "runs)");
    }
}

std::vector<ScriptEvent> read_script_file(const std::string& path) {
    ScriptFile file(path);
    std::vector<ScriptEvent> events;
    while (auto event = file.next()) events.push_back(std::move(*event));
    return events;
}

}  // namespace karomix::host
