#include "machine/speaker.h"

#include "machine/machine.h"

namespace karomix::machine {

void speaker_update(Speaker& speaker, Counts now, bool on, std::uint16_t divisor) {
    if (on == speaker.on && (!on || divisor == speaker.divisor)) return;
    std::lock_guard lock(speaker.mutex);
    speaker.on = on;
    speaker.divisor = divisor;
    speaker.changes.push_back({now, on, divisor});
}

namespace {
constexpr std::uint16_t beep_divisor = 1331;
constexpr Counts beep_length = timer_hz / 4;
}  // namespace

void speaker_beep(Machine& machine) {
    machine.out_port(port::timer_control, 0xB6);  // channel 2, low then high byte, square wave
    machine.out_port(port::timer_channel2, beep_divisor & 0xFF);
    machine.out_port(port::timer_channel2, beep_divisor >> 8);
    const std::uint8_t saved = machine.in_port(port::speaker_gate);
    machine.out_port(port::speaker_gate, saved | speaker_gate_bits);
    const Counts end = machine.now() + beep_length;
    // An event at the end, so that the wait stops there and not at the next tick.
    machine.schedule(end, [](Machine&) {});
    machine.wait_until([&] { return machine.now() >= end; });
    machine.out_port(port::speaker_gate, saved & ~speaker_gate_bits);
}

}  // namespace karomix::machine
