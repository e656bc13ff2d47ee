#include "machine/timer.h"

#include "machine/machine.h"

namespace karomix::machine {

namespace {

void update_speaker(Machine& machine) {
    const Timer& timer = machine.timer;
    const bool on = (timer.port61 & 0x03) == 0x03;
    speaker_update(machine.speaker, machine.now(), on, timer.channel2.divisor);
}

void write_channel(Machine& machine, TimerChannel& channel, std::uint8_t value, bool is_channel0) {
    bool complete = false;
    switch (channel.access) {
    case 1:
        channel.divisor = value;
        complete = true;
        break;
    case 2:
        channel.divisor = static_cast<std::uint16_t>(value << 8);
        complete = true;
        break;
    default:
        if (!channel.low_written) {
            channel.low_byte = value;
            channel.low_written = true;
        } else {
            channel.divisor = static_cast<std::uint16_t>(channel.low_byte | (value << 8));
            channel.low_written = false;
            complete = true;
        }
        break;
    }
    if (!complete) return;
    if (is_channel0) {
        machine.restart_channel0();
    } else {
        update_speaker(machine);
    }
}

}  // namespace

void timer_write_port(Machine& machine, std::uint16_t port, std::uint8_t value) {
    Timer& timer = machine.timer;
    switch (port) {
    case 0x40:
        write_channel(machine, timer.channel0, value, true);
        break;
    case 0x42:
        write_channel(machine, timer.channel2, value, false);
        break;
    case 0x43: {
        const int select = value >> 6;
        const std::uint8_t access = (value >> 4) & 0x03;
        if (access == 0 || select == 1 || select == 3) break;  // latch commands; channel 1 is not modelled
        TimerChannel& channel = select == 0 ? timer.channel0 : timer.channel2;
        channel.access = access;
        channel.mode = (value >> 1) & 0x07;
        channel.low_written = false;
        break;
    }
    case 0x61:
        timer.port61 = value;
        update_speaker(machine);
        break;
    default:
        break;
    }
}

std::uint8_t timer_read_port(Machine& machine, std::uint16_t port) {
    if (port == 0x61) return machine.timer.port61;
    return 0;
}

}  // namespace karomix::machine
