#include "host/session/input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host/session/replay_recorder.h"
#include "host/session/script_player.h"

namespace karomix::host {
namespace {

using machine::Counts;
using machine::HostKey;
using machine::Machine;

Counts at(double seconds) { return machine::counts_from_seconds(seconds); }

// What the machine did, byte for byte: every byte the keyboard sent and
// every change of the speaker, with their times, and what it holds at the end.
class Watched {
public:
    Watched() {
        // The BIOS buffer full but for its last place: the next key beeps inside its interrupt.
        for (int i = 0; i < 15; ++i) machine::bios_keyboard_store(machine, 0x1E61);
        machine::InterruptHandler bios = machine.vector(machine::interrupt::keyboard);
        machine.vector(machine::interrupt::keyboard) = [this, bios](Machine& m) {
            log << "key " << m.now() << ' ' << int{m.keyboard_controller.last_byte} << '\n';
            bios(m);
        };
    }
    std::string run_to(double seconds) {
        machine.schedule(at(seconds), [](Machine&) {});
        machine.wait_until([&] { return machine.now() >= at(seconds); });
        for (const machine::SpeakerChange& change : machine.speaker.changes) {
            log << "speaker " << change.time << ' ' << change.on << ' ' << change.divisor << '\n';
        }
        const machine::BiosKeyboard& keyboard = machine.bios_keyboard;
        log << "buffer " << keyboard.head << ' ' << keyboard.tail << " shift " << int{keyboard.shift_flags}
            << " mouse " << machine.mouse.left << machine.mouse.right << ' ' << machine.mouse.press_count[0]
            << " now " << machine.now() << '\n';
        return log.str();
    }

    Machine machine;

private:
    std::ostringstream log;
};

ScriptEvent key(ScriptAction action, HostKey which) {
    ScriptEvent event;
    event.action = action;
    event.key = which;
    return event;
}

ScriptEvent click(bool down) {
    ScriptEvent event;
    event.action = ScriptAction::mouse_button;
    event.button = 0;
    event.down = down;
    return event;
}

// Batches of host events, each handed over at one host sync as the window's
// event loop does when the events came together (a busy host): the first key
// beeps for a quarter of a second inside its interrupt, the second batch comes
// during that beep. The recording of what the machine did, replayed headless,
// does it again to the byte.
TEST(HostInput, BatchesIntoAFullKeyboardBufferReplayAsTheyWereApplied) {
    using enum ScriptAction;
    const std::vector<std::vector<ScriptEvent>> batches = {
        {key(key_down, HostKey::a), key(key_up, HostKey::a), key(key_down, HostKey::lshift), key(key_down, HostKey::b),
         click(true), click(false), key(key_up, HostKey::b), key(key_up, HostKey::lshift), key(key_down, HostKey::c)},
        {key(key_up, HostKey::c), key(key_down, HostKey::d), key(key_up, HostKey::d)},
    };
    const std::vector<double> handed_over = {1.0, 1.1};
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("karomix_input_" + std::to_string(::getpid()) + ".txt");

    std::string played;
    {
        ReplayRecorder recorder(path.string());
        recorder.start({});
        HostInput input({}, &recorder);
        Watched window;
        std::size_t next = 0;
        window.machine.sync_period = machine::timer_hz / 500;
        window.machine.on_sync = [&](Machine& m) {
            if (next == batches.size() || m.now() < at(handed_over[next])) return;
            for (const ScriptEvent& event : batches[next]) input.post(m, event);
            ++next;
        };
        played = window.run_to(3);
        ASSERT_TRUE(recorder.finish(window.machine));
    }
    EXPECT_NE(played.find(" 1 1331\n"), std::string::npos) << played;  // it did beep

    Watched replay;
    HostInput input;
    schedule_script(replay.machine, read_script_file(path.string()), input);
    std::filesystem::remove(path);
    EXPECT_EQ(replay.run_to(3), played);
}

// The same script in the window (its host syncs and retrace hook) and headless.
TEST(HostInput, AScriptIntoAFullKeyboardBufferPlaysTheSameWithTheWindowsHooks) {
    const std::vector<ScriptEvent> script =
        parse_script("1 type abc\n1 press d\n+0.01 type EF\n+0.2 button left down\n+0 button left up\n+0.3 press g\n");
    const auto play = [&](bool window_hooks) {
        Watched watched;
        if (window_hooks) {
            watched.machine.sync_period = machine::timer_hz / 500;
            watched.machine.on_sync = [](Machine&) {};
            watched.machine.on_retrace = [](Machine&) {};
        }
        HostInput input;
        schedule_script(watched.machine, script, input);
        return watched.run_to(4);
    };
    const std::string headless = play(false);
    EXPECT_EQ(play(true), headless);
}

}  // namespace
}  // namespace karomix::host
