#include "host/session/replay_recorder.h"

#include <cerrno>
#include <cstring>
#include <iostream>

#include "host/session/settings.h"
#include "host/session/shown_text.h"

namespace karomix::host {

namespace {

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

}  // namespace

ReplayRecorder::ReplayRecorder(const std::string& path, const std::string& origin)
    : path_(path), file_(std::fopen(path.c_str(), "wb"), std::fclose) {
    if (!file_) {
        throw SettingsError((origin.empty() ? "KAROMIX_RECORD=" + shown(path) : origin) + ": cannot create the file (" +
                            std::strerror(errno) + "); accepted values: the path of a file that can be written");
    }
}

ReplayRecorder::~ReplayRecorder() = default;

std::vector<ScriptEvent> start_events(const ReplayStart& start) {
    return {setting("clock", clock_text(start.clock_hundredths)), setting("speed", speed_text(start.speed)),
            setting("mouse", std::to_string(start.mouse_buttons)), setting("input", stream_text(start.input_console)),
            setting("output", stream_text(start.output_console))};
}

void ReplayRecorder::start(const ReplayStart& start) {
    write("# KAROMIX replay: play it with KAROMIX_SCRIPT, in a folder holding the same topscore.dat\n");
    for (const ScriptEvent& event : start_events(start)) write(script_line(event));
}

void ReplayRecorder::record(const ScriptEvent& event) {
    if (event.action == ScriptAction::quit) {
        if (quit_recorded_) return;
        quit_recorded_ = true;
    }
    write(script_line(event));
    // Out to the file about once a second of the game, so that a session cut
    // short (the host killed) keeps all but its last moments.
    if (event.time >= flushed_at_ + machine::timer_hz) {
        flushed_at_ = event.time;
        if (!failed_ && std::fflush(file_.get()) != 0) report_failure();
    }
}

void ReplayRecorder::watch_commands(machine::Machine& machine) {
    machine.on_command_end = [this](machine::Machine& m) {
        ScriptEvent event;
        event.time = m.now();
        event.action = ScriptAction::command_end;
        record(event);
    };
}

bool ReplayRecorder::finish(const machine::Machine& machine) {
    if (const auto seen = machine.quit_seen_at(); seen && !quit_recorded_) {
        ScriptEvent event;
        event.time = *seen;
        event.action = ScriptAction::quit;
        record(event);
    }
    if (!failed_ && std::fflush(file_.get()) != 0) report_failure();
    return !failed_;
}

void ReplayRecorder::write(const std::string& line) {
    if (failed_) return;
    if (std::fwrite(line.data(), 1, line.size(), file_.get()) != line.size()) report_failure();
}

void ReplayRecorder::report_failure() {
    failed_ = true;
    std::cerr << "karomix: KAROMIX_RECORD=" << shown(path_) << ": cannot write the file (" << std::strerror(errno)
              << ")\n";
}

ReplayedStreams apply_script_settings(Settings& settings, const std::vector<ScriptEvent>& events) {
    ReplayedStreams streams;
    for (const ScriptEvent& event : events) {
        if (event.action != ScriptAction::set) continue;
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
            const Settings given = read_settings([&](const char* name) {
                return name == variable ? event.value.c_str() : nullptr;
            });
            if (event.text == "clock") settings.clock_hundredths = given.clock_hundredths;
            if (event.text == "speed") settings.speed = given.speed;
            if (event.text == "mouse") settings.mouse_buttons = given.mouse_buttons;
        } catch (const SettingsError& error) {
            throw ScriptError(event.line, "set " + event.text + ": " + error.what());
        }
    }
    return streams;
}

}  // namespace karomix::host
