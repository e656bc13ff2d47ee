#include "devices/clock.h"

#include "context/system.h"
#include "devices/keys.h"
#include "machine/dos.h"

namespace karomix {

namespace {

// Pauses from 131,072 s on (and of no seconds) have no time limit.
constexpr std::int32_t longest_timed_pause = 131'071;

void clock_tick_interception(System& system, machine::Machine& machine) {
    KeyState& keys = system.keys;
    if (keys.timeout_active.load()) {
        if (keys.ticks_left.fetch_sub(1) == 1) {
            keys.timeout_active.store(false);
            keys.pause_running.store(false);
        }
    }
    if (keys.chained_clock_tick) keys.chained_clock_tick(machine);
}

void install_clock_tick_interception(System& system) {
    KeyState& keys = system.keys;
    if (keys.clock_tick_interception_installed) return;
    machine::InterruptHandler& vector = system.machine.vector(machine::interrupt::clock_tick);
    keys.chained_clock_tick = vector;
    // With no pause to time it only chains on.
    vector = machine::QuietHandler{
        [&system](machine::Machine& machine) { clock_tick_interception(system, machine); },
        [&keys] { return !keys.timeout_active.load() && machine::handler_is_quiet(keys.chained_clock_tick); }};
    keys.clock_tick_interception_installed = true;
}

}  // namespace

float clock_seconds(System& system) {
    system.machine.spend(machine::Cost::call);
    const machine::TimeOfDay time = machine::dos_time_of_day(system.machine);
    const long hundredths = ((time.hour * 60L + time.minute) * 60L + time.second) * 100L + time.hundredths;
    // The quotient is formed with a 64-bit significand and rounded once, to single.
    return static_cast<float>(static_cast<long double>(hundredths) / 100.0L);
}

void pause(System& system, std::int32_t seconds) {
    machine::Machine& machine = system.machine;
    KeyState& keys = system.keys;
    machine.spend(machine::Cost::call);
    if (!keys.keyboard_interception_installed) install_keyboard_interception(system);
    install_clock_tick_interception(system);
    if (seconds > 0 && seconds <= longest_timed_pause) {
        // 18.2 ticks a second, rounded to the nearest tick.
        const std::int32_t rest = seconds % 5;
        const std::uint32_t ticks =
            static_cast<std::uint32_t>(18 * seconds + seconds / 5 + (rest == 3 || rest == 4 ? 1 : 0));
        keys.ticks_left.store(ticks);
        keys.timeout_active.store(true);
    }
    keys.pause_running.store(true);
    machine.idle_until([&] { return !keys.pause_running.load() || machine.quit_requested(); });
    keys.pause_running.store(false);
    keys.timeout_active.store(false);
}

void remove_clock_tick_interception(System& system) {
    KeyState& keys = system.keys;
    if (!keys.clock_tick_interception_installed) return;
    system.machine.vector(machine::interrupt::clock_tick) = keys.chained_clock_tick;
    keys.chained_clock_tick = nullptr;
    keys.clock_tick_interception_installed = false;
}

}  // namespace karomix
