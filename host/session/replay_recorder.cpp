/*
 * Turns a running session into replay text: start() writes the header and the settings it began
 * with, record() adds the events, and finish() closes with a checksum line. Those lines go through
 * write(), which feeds a running hash, a size-limited copy in memory and, if a path was given, the
 * file. watch() hooks the machine, so that a save that changes the record adds a claim and writes
 * the session so far as a replay of its own. apply_script_settings() goes the other way, from a
 * script's set events back to settings and stream kinds.
 */
#include "host/session/replay_recorder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/media/capture.h"
#include "host/session/settings.h"
#include "host/session/shown_text.h"

#ifndef KAROMIX_BUILD_VERSION
#define KAROMIX_BUILD_VERSION "unknown"
#endif
#ifndef KAROMIX_BUILD_COMMIT
#define KAROMIX_BUILD_COMMIT "unknown"
#endif

namespace karomix::host {

namespace {

// An hour is 360000 hundredths and is not wrapped at 24: 4530678 gives "12:35:06.78".
std::string clock_text(std::int64_t hundredths) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%02d", static_cast<int>(hundredths / 360000),
                  static_cast<int>(hundredths / 6000 % 60), static_cast<int>(hundredths / 100 % 60),
                  static_cast<int>(hundredths % 100));
    return text;
}

std::string speed_text(double speed) {
    // Seventeen digits give the same double back; in 0.001..1000 %g writes no exponent.
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", speed);
    return text;
}

ScriptEvent setting(const char* name, std::string value) {
    ScriptEvent event;
    event.action = ScriptAction::set;
    event.text = name;
    event.value = std::move(value);
    return event;
}

const char* stream_text(bool console) { return console ? "console" : "redirected"; }

// The record file's lines: "NAME" (quoted), the score, the level, each ending in CR LF.
void read_record_lines(const std::string& record, ReplayClaim& claim) {
    std::string lines[3];
    std::size_t at = 0;
    for (std::string& line : lines) {
        const std::size_t end = record.find('\n', at);
        line = record.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A record with fewer than three lines leaves the others empty: from record.size(), find
        // gives npos and substr an empty string, not an exception.
        at = end == std::string::npos ? record.size() : end + 1;
    }
    // Only a surrounding pair is taken off; the size test keeps a lone quote from counting as both
    // ends.
    if (lines[0].size() >= 2 && lines[0].front() == '"' && lines[0].back() == '"') {
        lines[0] = lines[0].substr(1, lines[0].size() - 2);
    }
    // Claims are single words on their line; an odd record keeps them readable.
    const auto word = [](std::string text) {
        for (char& c : text) {
            // Bytes from 0x80 up are replaced whether char is signed or not: as negative values
            // they meet the first test, as large ones the second.
            if (c <= ' ' || c >= 0x7F) c = '?';
        }
        return text.empty() ? std::string("?") : text;
    };
    claim.name.clear();
    // The name may hold spaces and bytes from 0x80 up; only control characters become '?'.
    for (char c : lines[0]) claim.name += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    claim.score = word(lines[1]);
    claim.level = word(lines[2]);
}

bool sync_folder_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return false;
    // EINVAL means that this kind of file cannot be synced, which is not counted as a failure.
    const bool synced = ::fsync(descriptor) == 0 || errno == EINVAL;
    ::close(descriptor);
    return synced;
}

// Removes temporaries that an interrupted replace_file left behind. `prefix` must begin with the
// folder of `path`, since the slash found in `path` cuts both: "saves/a" with "saves/a.new."
// searches "saves" for names starting with "a.new.".
void remove_leftovers(const std::string& path, const std::string& prefix) {
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    DIR* directory = ::opendir(folder.c_str());
    if (!directory) return;
    const std::string name_prefix = prefix.substr(slash == std::string::npos ? 0 : slash + 1);
    while (const dirent* entry = ::readdir(directory)) {
        if (std::string_view(entry->d_name).starts_with(name_prefix)) {
            ::unlink((folder + "/" + entry->d_name).c_str());
        }
    }
    ::closedir(directory);
}

}  // namespace

// No value means that the file could not be opened or a read failed, and a part already read is
// then discarded; an empty file gives an empty string.
std::optional<std::string> read_whole_file(const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rbe"), std::fclose);
    if (!file) return std::nullopt;
    std::string bytes;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) bytes.append(buffer, n);
    if (std::ferror(file.get())) return std::nullopt;
    return bytes;
}

// The record is read from disk at the moment of the call, so the call belongs before the game can
// save, or a new record would pass for the starting one.
ReplayStart replay_start_of(const machine::Machine& machine) {
    return {machine.config().clock_start_hundredths, machine.config().speed, machine.config().mouse_buttons,
            machine.dos.standard_input.is_console, machine.dos.standard_output.is_console,
            read_whole_file(record_file_name)};
}

// The record's hash is taken over its raw bytes, not over the cleaned-up lines, and the screen's
// over the picture shown at the moment of the call. The claim's time is left for the caller to
// set.
ReplayClaim claim_of(const std::string& record, const machine::Machine& machine) {
    ReplayClaim claim;
    read_record_lines(record, claim);
    claim.record_sha256 = sha256_hex(record);
    machine::ShownScreen shown;
    machine::copy_shown_screen(machine.display, shown);
    ColourPicture picture;
    render_picture(shown, picture);
    claim.screen_sha256 = sha256_hex(std::string_view(reinterpret_cast<const char*>(picture.colours.data()),
                                                      picture.colours.size()));
    return claim;
}

// Writes a temporary beside the target, syncs it and renames it over the target, so that a reader
// finds either the old file or the whole new one. The same folder keeps both on one file system,
// which rename needs. Returns the error's text, or no value on success.
std::optional<std::string> replace_file(const std::string& path, const std::string& text) {
    const std::string prefix = path + ".new.";
    remove_leftovers(path, prefix);
    std::string temporary = prefix + "XXXXXX";
    // mkstemp puts the real name in place of the X's, so `temporary` is the name to rename or
    // unlink from here on.
    const int descriptor = ::mkstemp(temporary.data());
    if (descriptor < 0) return std::string(std::strerror(errno));
    // mkstemp makes it private: it keeps the old file's mode, or is readable by all as a saved record is.
    struct stat old {};
    ::fchmod(descriptor, ::stat(path.c_str(), &old) == 0 ? old.st_mode & 07777 : 0644);
    std::size_t written = 0;
    // A write may take only part of the bytes; the loop goes on from where it stopped, and a
    // signal's interruption is simply tried again.
    while (written < text.size()) {
        const ssize_t n = ::write(descriptor, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    // The first failure is the one kept and stops the later steps, except for close, which runs in
    // any case to release the descriptor.
    std::optional<std::string> failure;
    if (written != text.size()) failure = std::strerror(errno);
    if (!failure && ::fsync(descriptor) != 0 && errno != EINVAL) failure = std::strerror(errno);
    if (::close(descriptor) != 0 && !failure && errno != EINTR) failure = std::strerror(errno);
    if (!failure && ::rename(temporary.c_str(), path.c_str()) != 0) failure = std::strerror(errno);
    if (failure) {
        ::unlink(temporary.c_str());
        return failure;
    }
    // The new file already stands under its name here, so a folder that cannot be synced does not
    // turn the result into a failure.
    sync_folder_of(path);
    return std::nullopt;
}

ReplayRecorder::ReplayRecorder(const std::string& path, const std::string& origin)
    : path_(path), file_(nullptr, std::fclose) {
    // Without a path there is no file, and the session is kept only in memory for text().
    if (path.empty()) return;
    file_.reset(std::fopen(path.c_str(), "wbe"));
    if (!file_) {
        throw SettingsError((origin.empty() ? "KAROMIX_RECORD=" + shown(path) : origin) + ": cannot create the file (" +
                            std::strerror(errno) + "); accepted values: the path of a file that can be written");
    }
}

ReplayRecorder::~ReplayRecorder() = default;

// apply_script_settings reads these names and values back, so the two must agree, down to "none"
// for a session that began without a record.
std::vector<ScriptEvent> start_events(const ReplayStart& start) {
    return {setting("rules", std::to_string(replay_rules_version)),
            setting("build", std::string(KAROMIX_BUILD_VERSION) + " " + KAROMIX_BUILD_COMMIT),
            setting("record", start.record ? base64_encode(*start.record) : "none"),
            setting("clock", clock_text(start.clock_hundredths)),
            setting("speed", speed_text(start.speed)),
            setting("mouse", std::to_string(start.mouse_buttons)),
            setting("input", stream_text(start.input_console)),
            setting("output", stream_text(start.output_console))};
}

// Must come before any event, so that the header is the first line. The starting record is kept
// for saw_save to compare the first save with.
void ReplayRecorder::start(const ReplayStart& start) {
    record_bytes_ = start.record;
    write(std::string(replay_header_prefix) + std::to_string(replay_format_version) + "\n");
    write("# play it with KAROMIX_SCRIPT, check it with karomix --verify, watch it with karomix --watch\n");
    for (const ScriptEvent& event : start_events(start)) write(script_line(event));
}

void ReplayRecorder::flush_moves() {
    if (!moves_) return;
    const ScriptEvent moves = std::move(*moves_);
    // Moving the event out leaves the optional still holding a value; without the reset the next
    // move would join a line already written.
    moves_.reset();
    write(script_line(moves));
}

void ReplayRecorder::record(const ScriptEvent& event) {
    if (event.action == ScriptAction::mouse_move) {
        // Pointer moves gather on one line, each relative to the one before.
        if (moves_ && (moves_->path.size() == max_moves_per_line ||
                       event.time - moves_->path.back().time > machine::timer_hz * 60)) {
            // The line is full, or more than 60 emulated seconds have passed since its last move;
            // a gap of exactly 60 still joins it.
            flush_moves();
        }
        if (!moves_) {
            moves_.emplace();
            moves_->action = ScriptAction::moves;
            moves_->time = event.time;
        }
        moves_->path.push_back({event.time, event.x, event.y});
        return;
    }
    if (event.action == ScriptAction::quit) {
        if (quit_recorded_) return;
        // finish() reads this flag too, so that it does not add a second quit.
        quit_recorded_ = true;
    }
    // The gathered moves came before this event, so their line has to go out first.
    flush_moves();
    write(script_line(event));
    // Out to the file about once a second of the game, so that a session cut
    // short (the host killed) keeps all but its last moments.
    if (file_ && event.time >= flushed_at_ + machine::timer_hz) {
        flushed_at_ = event.time;
        if (!failed_ && std::fflush(file_.get()) != 0) report_failure();
    }
}

// The command-end hook is replaced, while an earlier file-saved hook is kept and runs after
// saw_save. Both hooks hold `this`, so the recorder must live as long as the machine may call
// them.
void ReplayRecorder::watch(machine::Machine& machine) {
    machine.on_command_end = [this](machine::Machine& m) {
        ScriptEvent event;
        event.time = m.now();
        event.action = ScriptAction::command_end;
        record(event);
    };
    machine.on_file_saved = [this, earlier = std::move(machine.on_file_saved)](machine::Machine& m) {
        saw_save(m);
        if (earlier) earlier(m);
    };
}

void ReplayRecorder::saw_save(machine::Machine& machine) {
    // The record is the one file the game saves through DOS.
    std::optional<std::string> saved = read_whole_file(record_file_name);
    // Saving the same bytes again makes no claim.
    if (!saved || saved == record_bytes_) return;
    record_bytes_ = saved;
    ScriptEvent event;
    event.time = machine.now();
    event.action = ScriptAction::record;
    event.claim = claim_of(*saved, machine);
    event.claim.time = event.time;
    claims_.push_back(event.claim);
    // Recorded before text() is taken below, so that the record's replay contains its own claim.
    record(event);
    // With the copy dropped, text() would be nothing but a checksum line. The claim has still gone
    // to the session's file, if there is one.
    if (text_dropped_) {
        std::fprintf(stderr, "karomix: %s: not written, the session is longer than %d MB\n", record_replay_file_name,
                     static_cast<int>(max_kept_session_bytes >> 20));
        return;
    }
    if (const auto failure = replace_file(record_replay_file_name, text())) {
        std::fprintf(stderr, "karomix: %s: cannot write the record's replay (%s); the record stands\n",
                     record_replay_file_name, failure->c_str());
    }
}

// The checksum line is added to the returned string only, not to `text_` or `hash_`, so recording
// can go on afterwards. Moves still being gathered are not in it.
std::string ReplayRecorder::text() const { return text_ + checksum_line(hash_); }

// To be called once, at the end: a second call would append another checksum line to the file.
// Without a file it returns true.
bool ReplayRecorder::finish(const machine::Machine& machine) {
    // A quit the machine saw but that was never recorded as an event is added with the time it was
    // seen.
    if (const auto seen = machine.quit_seen_at(); seen && !quit_recorded_) {
        ScriptEvent event;
        event.time = *seen;
        event.action = ScriptAction::quit;
        record(event);
    }
    flush_moves();
    if (file_ && !failed_) {
        // Written directly and not through write(), which would add the checksum line to the hash.
        const std::string end = checksum_line(hash_);
        if (std::fwrite(end.data(), 1, end.size(), file_.get()) != end.size()) report_failure();
    }
    // Buffered bytes may fail only now, on their way out, so the result is not known before this
    // flush.
    if (file_ && !failed_ && std::fflush(file_.get()) != 0) report_failure();
    return !failed_;
}

void ReplayRecorder::write(const std::string& line) {
    // The hash takes in each line even after the copy was dropped, so the checksum at the end
    // still covers the file from its first line.
    hash_.add(line);
    if (!text_dropped_) {
        if (text_.size() + line.size() > max_kept_session_bytes) {
            // The whole copy goes, not just the line that did not fit, and stays dropped, since
            // later lines would follow a gap.
            text_dropped_ = true;
            text_.clear();
            text_.shrink_to_fit();
        } else {
            text_ += line;
        }
    }
    if (!file_ || failed_) return;
    if (std::fwrite(line.data(), 1, line.size(), file_.get()) != line.size()) report_failure();
}

// Callers test `failed_` first, so the message appears once and the file is not written again; the
// copy in memory goes on. errno is read before other calls can change it.
void ReplayRecorder::report_failure() {
    failed_ = true;
    const int failure = errno;
    std::fprintf(stderr, "karomix: KAROMIX_RECORD=%s: cannot write the file (%s)\n", shown(path_).c_str(),
                 std::strerror(failure));
}

// Settings change in place, event by event: of two events with the same name the later wins, and
// an exception leaves the earlier ones applied.
ReplayedStreams apply_script_settings(Settings& settings, const std::vector<ScriptEvent>& events) {
    ReplayedStreams streams;
    for (const ScriptEvent& event : events) {
        if (event.action != ScriptAction::set) continue;
        // The reader checked these; `build` only informs.
        if (event.text == "rules" || event.text == "build") continue;
        if (event.text == "record") {
            // Set even for "none", which tells a script that begins without a record from one that
            // does not mention it.
            streams.names_record = true;
            if (event.value != "none") streams.record = base64_decode(event.value);
            continue;
        }
        if (event.text == "input" || event.text == "output") {
            if (event.value != "console" && event.value != "redirected") {
                throw ScriptError(event.line, "set " + event.text + ": expected console or redirected, got '" +
                                                  event.value + "'");
            }
            (event.text == "input" ? streams.input_console : streams.output_console) = event.value == "console";
            continue;
        }
        // The environment's own reader checks the value.
        const std::string variable = event.text == "clock" ? "KAROMIX_CLOCK"
                                     : event.text == "speed" ? "KAROMIX_SPEED"
                                                             : "KAROMIX_MOUSE";
        try {
            // The reader is shown an environment with this one variable in it, so only the
            // matching field of `given` is taken over below.
            const Settings given = read_settings([&](const char* name) {
                return name == variable ? event.value.c_str() : nullptr;
            });
            if (event.text == "clock") settings.clock_hundredths = given.clock_hundredths;
            if (event.text == "speed") settings.speed = given.speed;
            if (event.text == "mouse") settings.mouse_buttons = given.mouse_buttons;
        } catch (const SettingsError& error) {
            // Thrown again as a script error, so that the message points to the script's line.
            throw ScriptError(event.line, "set " + event.text + ": " + error.what());
        }
    }
    return streams;
}

}  // namespace karomix::host
