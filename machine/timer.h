// The programmable interval timer: channel 0 (the system clock tick, or the
// tone time base when reprogrammed) and channel 2 (the speaker's square wave),
// with port 61h's speaker gate bits.
#pragma once
#include <cstdint>

namespace karomix::machine {

class Machine;

struct TimerChannel {
    std::uint16_t divisor = 0;  // 0 stands for 65,536
    std::uint8_t mode = 3;
    std::uint8_t access = 3;    // 1 low byte, 2 high byte, 3 low then high
    bool low_written = false;   // a low byte is latched, waiting for its high byte
    std::uint8_t low_byte = 0;
};

struct Timer {
    TimerChannel channel0;
    TimerChannel channel2;
    std::uint8_t port61 = 0;  // bit 0: channel 2 gate, bit 1: speaker data enable
};

void timer_write_port(Machine& machine, std::uint16_t port, std::uint8_t value);
std::uint8_t timer_read_port(Machine& machine, std::uint16_t port);

}  // namespace karomix::machine
