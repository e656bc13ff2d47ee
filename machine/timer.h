// The programmable interval timer: channel 0 (the system clock tick, or the
// tone time base when reprogrammed) and channel 2 (the speaker's square wave),
// with port 61h's speaker gate bits.
#pragma once
#include <cstdint>

#include "machine/clock.h"

namespace karomix::machine {

class Machine;

namespace port {
constexpr std::uint16_t timer_channel0 = 0x40;
constexpr std::uint16_t timer_channel2 = 0x42;
constexpr std::uint16_t timer_control = 0x43;
constexpr std::uint16_t speaker_gate = 0x61;
}  // namespace port

// Port 61h: bit 0 gates channel 2, bit 1 lets its output reach the speaker.
constexpr std::uint8_t speaker_gate_bits = 0x03;

struct TimerChannel {
    std::uint16_t divisor = 0;  // 0 stands for 65,536
    std::uint8_t mode = 3;
    std::uint8_t access = 3;    // 1 low byte, 2 high byte, 3 low then high
    bool low_written = false;   // a low byte is latched, waiting for its high byte
    std::uint8_t low_byte = 0;
    // A control word stops the counter until its new count is complete; the
    // output then stays high and the speaker is silent.
    bool counting = true;
};

struct Timer {
    TimerChannel channel0;
    TimerChannel channel2;
    std::uint8_t port61 = 0;  // bit 0: channel 2 gate, bit 1: speaker data enable
};

// Counts in one period of a channel with `divisor` (0 stands for 65,536).
constexpr Counts timer_period(std::uint16_t divisor) { return divisor == 0 ? clock_tick_counts : divisor; }

void timer_write_port(Machine& machine, std::uint16_t port, std::uint8_t value);
std::uint8_t timer_read_port(Machine& machine, std::uint16_t port);

}  // namespace karomix::machine
