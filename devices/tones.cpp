#include "devices/tones.h"

#include <cmath>
#include <new>

#include "context/error.h"
#include "context/system.h"
#include "devices/keys.h"

namespace karomix {

namespace {

using machine::Machine;

constexpr auto time_base_divisor = static_cast<std::uint16_t>(machine::tone_period_counts);
// Frequency 0 gives 66,288 Hz: above hearing, but the entry keeps its time.
constexpr std::uint16_t frequency_zero_divisor = 18;
constexpr std::int16_t lowest_frequency = 37;
constexpr long double ticks_to_c = 22.0L;
constexpr std::uint32_t longest_entry = 65535;
constexpr std::uint8_t time_base_pass_on_step = 8;

void reset_ring(ToneState& tones) {
    tones.ring_head = 0;
    tones.ring_tail = 0;
    tones.ring_used = 0;
}

// Entries are byte-wise in the ring: 192 is no multiple of 5, so an entry
// may wrap around its end.
bool ring_add(ToneState& tones, std::uint16_t length, std::uint16_t divisor) {
    if (tones.ring_used > tone_ring_full_above) return false;
    const std::uint8_t entry[tone_entry_bytes] = {
        tone_entry_kind,
        static_cast<std::uint8_t>(length & 0xFF), static_cast<std::uint8_t>(length >> 8),
        static_cast<std::uint8_t>(divisor & 0xFF), static_cast<std::uint8_t>(divisor >> 8),
    };
    for (std::uint8_t byte : entry) {
        tones.block[tones.ring_tail] = byte;
        tones.ring_tail = (tones.ring_tail + 1) % tone_ring_bytes;
    }
    tones.ring_used += tone_entry_bytes;
    return true;
}

bool ring_take(ToneState& tones, std::uint16_t* length, std::uint16_t* divisor) {
    if (tones.ring_used < tone_entry_bytes) return false;
    std::uint8_t entry[tone_entry_bytes];
    for (std::uint8_t& byte : entry) {
        byte = tones.block[tones.ring_head];
        tones.ring_head = (tones.ring_head + 1) % tone_ring_bytes;
    }
    tones.ring_used -= tone_entry_bytes;
    *length = static_cast<std::uint16_t>(entry[1] | (entry[2] << 8));
    *divisor = static_cast<std::uint16_t>(entry[3] | (entry[4] << 8));
    return true;
}

void write_channel0_divisor(Machine& machine, std::uint16_t divisor) {
    machine.out_port(machine::port::timer_control, 0x36);  // channel 0, low then high byte, square wave
    machine.out_port(machine::port::timer_channel0, divisor & 0xFF);
    machine.out_port(machine::port::timer_channel0, divisor >> 8);
}

// Only the count: channel 2 keeps counting and takes it at the end of the
// current half-period, so back-to-back tones join without a break in the wave.
void write_speaker_divisor(Machine& machine, std::uint16_t divisor) {
    machine.out_port(machine::port::timer_channel2, divisor & 0xFF);
    machine.out_port(machine::port::timer_channel2, divisor >> 8);
}

void time_base_period(System& system) {
    ToneState& tones = system.tones;
    Machine& machine = system.machine;
    if (tones.periods_left != 0) --tones.periods_left;
    if (tones.periods_left == 0) {
        std::uint16_t length = 0;
        std::uint16_t divisor = 0;
        if (ring_take(tones, &length, &divisor)) {
            --tones.waiting;
            tones.periods_left = length;
            write_speaker_divisor(machine, divisor);
        } else {
            stop_tones(system);
        }
    }
    tones.pass_on_divider = static_cast<std::uint8_t>(tones.pass_on_divider - time_base_pass_on_step);
    if (tones.pass_on_divider == 0 && tones.saved_timer) {
        // A copy: the saved handler may in turn take vectors over.
        const machine::InterruptHandler clock = tones.saved_timer;
        clock(machine);  // counts the BIOS tick and raises 1Ch; it acknowledges itself
    } else {
        machine.out_port(machine::port::interrupt_controller, machine::end_of_interrupt);
    }
}

// Channel 0 restarts its period at the new count, as the PC timer does when
// reprogrammed: the first period comes 2,048 counts after switching on, and
// the first clock tick after switching off 65,536 counts after that. While
// tones sound the clock tick keeps its exact rate (every 32nd period); each
// switch moves its phase by less than a tick, and a run of short tones with
// short gaps between them, each gap under a tick, holds the time of day back
// as it does on the PC.
void switch_time_base_on(System& system) {
    ToneState& tones = system.tones;
    Machine& machine = system.machine;
    tones.saved_timer = machine.vector(machine::interrupt::timer);
    machine.vector(machine::interrupt::timer) = [&system](Machine&) { time_base_period(system); };
    write_channel0_divisor(machine, time_base_divisor);
    // Square wave with no count yet: the output stays high, silent until the
    // first period gives the first entry's divisor.
    machine.out_port(machine::port::timer_control, 0xB6);
    machine.out_port(machine::port::speaker_gate,
                     machine.in_port(machine::port::speaker_gate) | machine::speaker_gate_bits);
    tones.active = true;
}

}  // namespace

void play_tone(System& system, std::int16_t frequency, float duration, std::source_location where) {
    Machine& machine = system.machine;
    ToneState& tones = system.tones;
    machine.spend(machine::Cost::call);
    if (duration < 0) fatal_error(system, error::illegal_function_call, where);
    if (duration == 0) {
        stop_tones(system);
        return;
    }
    // Rounded to nearest, halves to even (the default rounding mode), as a
    // 32-bit integer store would: NaN and 2^31 or more do not fit.
    const long double whole = std::nearbyint(static_cast<long double>(duration));
    if (!(whole < 2147483648.0L)) fatal_error(system, error::overflow, where);
    if (whole > longest_entry) fatal_error(system, error::illegal_function_call, where);
    const long double c_rounded = std::nearbyint(static_cast<long double>(duration) * ticks_to_c);
    const std::uint32_t c = c_rounded > longest_entry ? longest_entry : static_cast<std::uint32_t>(c_rounded);
    if (c == 0) return;

    // Go on only when at most one entry waits and the sounding one is in its
    // last period: this wait paces the game.
    for (;;) {
        check_key_requests(system);
        if (tones.waiting < 2 && tones.periods_left < 2) break;
        machine.spend(machine::Cost::call);
    }
    if (frequency < lowest_frequency && frequency != 0) fatal_error(system, error::illegal_function_call, where);

    const std::uint32_t length = c + c / 2;
    const std::uint16_t entry_length = static_cast<std::uint16_t>(length > longest_entry ? longest_entry : length);
    const std::uint16_t divisor = frequency == 0
        ? frequency_zero_divisor
        : static_cast<std::uint16_t>(machine::timer_hz / frequency);
    if (!tones.block) allocate_tone_queue(system);  // a system that skipped start-up (tests)
    // Cannot stay full: the wait above keeps at most two entries queued.
    while (!ring_add(tones, entry_length, divisor)) machine.spend(machine::Cost::loop_iteration);
    ++tones.waiting;
    if (!tones.active) {
        switch_time_base_on(system);
        machine.spend(machine::Cost::port_io, 6);  // charged after: the switch runs with interrupts off
    }
}

void stop_tones(System& system) {
    ToneState& tones = system.tones;
    tones.waiting = 0;
    tones.periods_left = 0;
    reset_ring(tones);
    // While idle there is nothing to switch: above all channel 0 must not be
    // reprogrammed, which would move the phase of the clock tick.
    if (!tones.active) return;
    Machine& machine = system.machine;
    machine.out_port(machine::port::speaker_gate,
                     machine.in_port(machine::port::speaker_gate) & ~machine::speaker_gate_bits);
    write_channel0_divisor(machine, 0);
    machine.vector(machine::interrupt::timer) = tones.saved_timer;
    tones.active = false;
}

bool tones_active(const System& system) { return system.tones.active; }

bool allocate_tone_queue(System& system) {
    system.tones.block.reset(new (std::nothrow) std::uint8_t[tone_block_bytes]());
    reset_ring(system.tones);
    return system.tones.block != nullptr;
}

void release_tone_queue(System& system) {
    // The time base reads the ring: it must not outlive the block.
    stop_tones(system);
    system.tones.block.reset();
}

}  // namespace karomix
