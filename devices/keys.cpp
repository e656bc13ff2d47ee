#include "devices/keys.h"

#include "context/error.h"
#include "context/system.h"
#include "machine/bios_keyboard.h"
#include "machine/dos.h"

namespace karomix {

namespace {

namespace make {
constexpr std::uint8_t prefix_e0 = 0xE0;
constexpr std::uint8_t prefix_e1 = 0xE1;
constexpr std::uint8_t ctrl = 0x1D;
constexpr std::uint8_t left_shift = 0x2A;
constexpr std::uint8_t right_shift = 0x36;
constexpr std::uint8_t print_screen = 0x37;  // keypad * on a 101-key keyboard
constexpr std::uint8_t alt = 0x38;
constexpr std::uint8_t caps_lock = 0x3A;
constexpr std::uint8_t num_lock = 0x45;
constexpr std::uint8_t scroll_lock = 0x46;  // Break with Ctrl
constexpr std::uint8_t insert = 0x52;
}  // namespace make

constexpr std::uint8_t release_bit = 0x80;
constexpr std::uint8_t port61_acknowledge = 0x80;

// Scan codes of keys without a character that poll_key reports as character 0
// followed by the scan code; every other such key is dropped.
constexpr bool reports_scan_code(std::uint8_t scan) {
    return (scan >= 59 && scan <= 68)      // F1..F10
           || (scan >= 84 && scan <= 113)  // Shift, Ctrl, Alt + F1..F10
           || (scan >= 133 && scan <= 140) // F11, F12 and their Shift, Ctrl, Alt forms
           || (scan >= 16 && scan <= 25)   // Alt + Q..P
           || (scan >= 30 && scan <= 38)   // Alt + A..L
           || (scan >= 44 && scan <= 50)   // Alt + Z..M
           || (scan >= 120 && scan <= 131) // Alt + 1..0, -, =
           || (scan >= 71 && scan <= 73)   // Home, Up, PgUp
           || scan == 75 || scan == 77     // Left, Right
           || (scan >= 79 && scan <= 83)   // End, Down, PgDn, Ins, Del
           || (scan >= 114 && scan <= 119) // Ctrl + PrtSc, Left, Right, End, PgDn, Home
           || scan == 132                  // Ctrl + PgUp
           || scan == 15                   // Shift + Tab
           || scan == 3;                   // Ctrl + 2, the NUL character
}

// While paused these keys are taken without ending the pause.
bool keeps_pause(std::uint8_t code) {
    return code == make::insert || code == make::caps_lock || code == make::num_lock ||
           code == make::scroll_lock || code == make::alt;
}

bool shift_or_ctrl(std::uint8_t code) {
    return code == make::left_shift || code == make::right_shift || code == make::ctrl;
}

// A consumed byte never reaches the BIOS, so the interception itself tells the
// keyboard (bit 7 of port 61h pulsed) and the interrupt controller that it was taken.
void acknowledge(machine::Machine& machine) {
    const std::uint8_t port61 = machine.in_port(0x61);
    machine.out_port(0x61, port61 | port61_acknowledge);
    machine.out_port(0x61, port61);
    machine.out_port(machine::port::interrupt_controller, machine::end_of_interrupt);
}

// Decides on one keyboard byte before the BIOS sees it; true when it is consumed.
bool intercept(KeyState& keys, std::uint8_t byte, std::uint8_t shift_flags) {
    if (byte == make::prefix_e0 || byte == make::prefix_e1) return false;
    const bool is_make = byte < release_bit;
    const std::uint8_t code = byte & static_cast<std::uint8_t>(~release_bit);
    if (is_make && keys.pause_running.load()) {
        keys.pause_running.store(false);
        keys.timeout_active.store(false);
    }
    const bool ctrl = (shift_flags & machine::shift_flag::ctrl) != 0;
    const bool alt = (shift_flags & machine::shift_flag::alt) != 0;
    if (is_make && ctrl && code == make::print_screen) keys.printer_echo_request.store(true);
    if (is_make && ctrl && code == make::num_lock) {
        if (!alt && !keys.paused.load()) keys.pause_request.store(true);
        return true;
    }
    if (is_make && ctrl && alt && code == make::scroll_lock) return !keys.network_present;
    if (keys.paused.load()) {
        if (shift_or_ctrl(code)) return false;
        if (is_make && !keeps_pause(code)) keys.paused.store(false);
        return true;
    }
    return false;
}

void keyboard_interception(System& system, machine::Machine& machine) {
    KeyState& keys = system.keys;
    const std::uint8_t byte = machine.in_port(0x60);
    if (intercept(keys, byte, machine.bios_keyboard.shift_flags)) {
        // The prefix passed on ahead of a consumed byte would otherwise stick to
        // the next key the BIOS sees (a left Ctrl taken for the right one).
        machine.bios_keyboard.e0_prefix = false;
        machine.bios_keyboard.e1_bytes_left = 0;
        acknowledge(machine);
        return;
    }
    if (keys.chained_keyboard) keys.chained_keyboard(machine);
}

}  // namespace

Text poll_key(System& system) {
    machine::Machine& machine = system.machine;
    machine.spend(machine::Cost::call);
    if (system.process.input_redirected) {
        std::uint8_t byte = 0;
        if (!machine::dos_read_standard_input(machine, &byte)) end_program(system);
        return Text(1, static_cast<char>(byte));
    }
    const bool extended = machine.bios_keyboard.enhanced;
    for (;;) {
        std::uint16_t word = 0;
        if (!machine::bios_key_waiting(machine, extended, &word)) return {};
        word = machine::bios_read_key(machine, extended);
        const std::uint8_t scan = word >> 8;
        std::uint8_t character = word & 0xFF;
        if (extended && (character == 0xE0 || character == 0xF0)) character = 0;
        if (character == 253) return {};
        if (character != 0) return Text(1, static_cast<char>(character));
        // 0000h is what Ctrl+Break leaves behind; the key after it is taken instead.
        if (scan == 0) continue;
        if (reports_scan_code(scan)) return Text{'\0', static_cast<char>(scan)};
        return {};
    }
}

std::int16_t read_scan_port(System& system) {
    machine::Machine& machine = system.machine;
    machine.spend(machine::Cost::call);
    machine.spend(machine::Cost::port_io);
    return machine.in_port(0x60);
}

void check_key_requests(System& system) {
    machine::Machine& machine = system.machine;
    KeyState& keys = system.keys;
    machine.spend(machine::Cost::call);
    for (;;) {
        if (keys.printer_echo_request.exchange(false)) {
            toggle_printer_echo(system.console);
            continue;
        }
        if (keys.pause_request.exchange(false)) {
            keys.paused.store(true);
            machine.wait_paused([&] { return !keys.paused.load() || machine.quit_requested(); });
            keys.paused.store(false);
            continue;
        }
        return;
    }
}

void install_keyboard_interception(System& system) {
    KeyState& keys = system.keys;
    if (keys.keyboard_interception_installed) return;
    machine::InterruptHandler& vector = system.machine.vector(machine::interrupt::keyboard);
    keys.chained_keyboard = vector;
    vector = [&system](machine::Machine& machine) { keyboard_interception(system, machine); };
    keys.keyboard_interception_installed = true;
}

void remove_keyboard_interception(System& system) {
    KeyState& keys = system.keys;
    if (!keys.keyboard_interception_installed) return;
    system.machine.vector(machine::interrupt::keyboard) = keys.chained_keyboard;
    keys.chained_keyboard = nullptr;
    keys.keyboard_interception_installed = false;
}

}  // namespace karomix
