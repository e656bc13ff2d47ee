#include "machine/timer.h"

#include "machine/machine.h"

namespace karomix::machine {

namespace {

void update_speaker(Machine& machine) {
    const Timer& timer = machine.timer;
    const bool on = (timer.port61 & speaker_gate_bits) == speaker_gate_bits && timer.channel2.counting;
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
    channel.counting = true;
    // Channel 0 starts a fresh period with its new count. Channel 2, when it
    // keeps counting (no control word in between), takes a new count at the
    // end of its current half-period; the audio renderer applies that rule.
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
    case port::timer_channel0:
        write_channel(machine, timer.channel0, value, true);
        break;
    case port::timer_channel2:
        write_channel(machine, timer.channel2, value, false);
        break;
    case port::timer_control: {
        const int select = value >> 6;
        const std::uint8_t access = (value >> 4) & 0x03;
        if (access == 0 || select == 1 || select == 3) break;  // latch commands; channel 1 is not modelled
        TimerChannel& channel = select == 0 ? timer.channel0 : timer.channel2;
        channel.access = access;
        channel.mode = (value >> 1) & 0x07;
        channel.low_written = false;
        // Channel 0 goes on at its old rate until the count is complete: the
        // system writes control word and count with interrupts disabled, so
        // no period can fall between them.
        if (select == 2) {
            channel.counting = false;
            update_speaker(machine);
        }
        break;
    }
    case port::speaker_gate:
        timer.port61 = value;
        update_speaker(machine);
        break;
    default:
        break;
    }
}

std::uint8_t timer_read_port(Machine& machine, std::uint16_t port) {
    if (port == port::speaker_gate) return machine.timer.port61;
    return 0;
}

}  // namespace karomix::machine
