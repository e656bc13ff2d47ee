// Host input applied to the machine, by both front ends: keys with the
// keyboard's own typematic repeat (in emulated time, so that a replay repeats
// it alike), the mouse, screen captures and the host's close request. Each
// event is written to the replay being recorded, if any, at the emulated time
// it is applied; the repeats follow from the keys and are not written.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/session/script.h"
#include "machine/host_keys.h"
#include "machine/machine.h"

namespace karomix::host {

class ReplayRecorder;

class HostInput {
public:
    // `capture_folder` empty: `shot` writes nothing. `recorder` may be null.
    explicit HostInput(std::string capture_folder = {}, ReplayRecorder* recorder = nullptr)
        : capture_folder_(std::move(capture_folder)), recorder_(recorder) {}
    HostInput(const HostInput&) = delete;
    HostInput& operator=(const HostInput&) = delete;

    // On the machine's thread, now: key_down, key_up, mouse_move, mouse_button,
    // shot or quit. Repeats it schedules refer to this object, which must
    // outlive the machine's run.
    void apply(machine::Machine& machine, const ScriptEvent& event);
    // From the host's thread, as a front end gets the event: applied at the
    // machine's next host sync, as a script's input of that time is applied
    // (Machine::post_input), so that a replay of it applies it alike.
    // `before`, if any, runs on the machine's thread just before.
    void post(machine::Machine& machine, const ScriptEvent& event,
              std::function<void(machine::Machine&)> before = {});

private:
    void key_down(machine::Machine& machine, machine::HostKey key);
    void key_up(machine::Machine& machine, machine::HostKey key);
    void schedule_repeat(machine::Machine& machine, machine::Counts at, std::uint64_t generation);

    std::string capture_folder_;
    ReplayRecorder* recorder_;
    // A keyboard repeats only the key pressed last, and only while it is held.
    std::optional<machine::HostKey> repeating_;
    std::uint64_t generation_ = 0;
};

// NAME.png and NAME.txt of the screen as it is now, in `folder`; a failure is one line on stderr.
void take_shot(machine::Machine& machine, const std::string& folder, const std::string& name);

}  // namespace karomix::host
