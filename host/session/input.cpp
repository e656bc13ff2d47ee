#include "host/session/input.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "host/media/capture.h"
#include "host/session/replay_recorder.h"

namespace karomix::host {

using machine::HostKey;
using machine::Machine;

void HostInput::apply(Machine& machine, const ScriptEvent& event) {
    if (recorder_ != nullptr) {
        ScriptEvent applied = event;
        applied.time = machine.now();
        recorder_->record(applied);
    }
    switch (event.action) {
    case ScriptAction::key_down: key_down(machine, event.key); break;
    case ScriptAction::key_up: key_up(machine, event.key); break;
    case ScriptAction::mouse_move: machine::mouse_host_move(machine, event.x, event.y); break;
    case ScriptAction::mouse_button: machine::mouse_host_button(machine, event.button, event.down); break;
    case ScriptAction::shot: take_shot(machine, capture_folder_, event.text); break;
    case ScriptAction::quit: machine.request_quit(); break;
    case ScriptAction::key_press:
    case ScriptAction::type:
    case ScriptAction::set:
    case ScriptAction::command_end:
    case ScriptAction::moves:
    case ScriptAction::record:
        throw std::logic_error("HostInput::apply: the front end expands this event");
    }
}

void HostInput::post(Machine& machine, const ScriptEvent& event, std::function<void(Machine&)> before) {
    machine.post_input([this, event, before = std::move(before)](Machine& m) {
        if (before) before(m);
        apply(m, event);
    });
}

void HostInput::schedule_repeat(Machine& machine, machine::Counts at, std::uint64_t generation) {
    machine.schedule(at, [this, generation](Machine& m) {
        if (generation_ != generation || !repeating_) return;
        machine::host_key_down(m, *repeating_);
        schedule_repeat(m, m.now() + typematic_period_counts, generation);
    });
}

// The repeat is set before the key's bytes go out: the keyboard interrupt they
// raise may wait (the BIOS beep on a full buffer), and the input applied
// meanwhile, this key's release among it, must find the repeat in place to end.
void HostInput::key_down(Machine& machine, HostKey key) {
    ++generation_;
    repeating_.reset();
    if (key != HostKey::pause) {  // the one key without typematic repeat
        repeating_ = key;
        schedule_repeat(machine, machine.now() + typematic_delay_counts, generation_);
    }
    machine::host_key_down(machine, key);
}

void HostInput::key_up(Machine& machine, HostKey key) {
    if (repeating_ == key) {
        repeating_.reset();
        ++generation_;
    }
    machine::host_key_up(machine, key);
}

void take_shot(Machine& machine, const std::string& folder, const std::string& name) {
    if (folder.empty()) return;
    auto screen = std::make_unique<machine::ShownScreen>();
    machine::copy_shown_screen(machine.display, *screen);
    try {
        write_shot(folder, name, *screen);
    } catch (const std::runtime_error& error) {
        std::fprintf(stderr, "karomix: %s\n", error.what());
    }
}

}  // namespace karomix::host
