// The one process context: the machine and the state record of every subsystem.
// Every operation of the system takes it by reference; there are no globals.
#pragma once
#include <memory>

#include "context/console_state.h"
#include "context/file_state.h"
#include "context/key_state.h"
#include "context/process_record.h"
#include "context/tone_state.h"
#include "machine/machine.h"

namespace karomix {

struct System {
    explicit System(const machine::Config& config = {}) : machine(config) {}
    System(const System&) = delete;
    System& operator=(const System&) = delete;

    machine::Machine machine;
    ConsoleState console;
    KeyState keys;
    ToneState tones;
    FileState files;
    ProcessRecord process;
};

// A fresh system on a headless machine for tests: it quits by itself after an
// hour of emulated time, so that a test that waits for input it never gets ends.
class HeadlessSystem {
public:
    explicit HeadlessSystem(machine::Config config = {});
    System& operator*() { return *system_; }
    System* operator->() { return system_.get(); }
    operator System&() { return *system_; }

private:
    std::unique_ptr<System> system_;
};

inline HeadlessSystem make_headless_system(machine::Config config = {}) {
    return HeadlessSystem(std::move(config));
}

}  // namespace karomix
