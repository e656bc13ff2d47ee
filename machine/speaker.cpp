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
constexpr std::uint16_t beep_divisor = 1331;            // about 896 Hz
constexpr Counts beep_length = timer_hz / 4;             // a quarter of a second
}  // namespace

void speaker_beep(Machine& machine) {
    machine.out_port(0x43, 0xB6);
    machine.out_port(0x42, beep_divisor & 0xFF);
    machine.out_port(0x42, beep_divisor >> 8);
    const std::uint8_t saved = machine.in_port(0x61);
    machine.out_port(0x61, saved | 0x03);
    const Counts end = machine.now() + beep_length;
    machine.wait_until([&] { return machine.now() >= end; });
    machine.out_port(0x61, saved & ~0x03);
}

}  // namespace karomix::machine
