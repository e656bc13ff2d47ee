#include "process/command.h"

#include <string_view>

#include "console/text_output.h"
#include "context/system.h"
#include "devices/keys.h"
#include "devices/tones.h"
#include "machine/dos_exec.h"
#include "process/fatal.h"
#include "process/startup.h"

namespace karomix {

namespace {

constexpr std::size_t longest_command = 124;
constexpr std::string_view interpreter_entry = "COMSPEC=";
constexpr std::string_view run_and_return = "/C ";

// What hand_back found set up, so that take_back sets up only that again.
struct HandedBack {
    bool tone_queue = false;
    bool break_checking = false;
    bool fault_handlers = false;
    bool keyboard_interception = false;
};

HandedBack hand_back(System& system) {
    machine::Machine& m = system.machine;
    ProcessRecord& record = system.process;
    HandedBack handed;
    if (tones_active(system)) stop_tones(system);
    if (system.tones.block) {
        release_tone_queue(system);
        handed.tone_queue = true;
    }
    if (record.break_checking_saved) {
        m.spend(machine::Cost::dos_call);
        m.dos.break_checking = record.startup_break_checking;
        handed.break_checking = true;
    }
    if (record.handlers_saved) {
        m.spend(machine::Cost::dos_call, 3);
        m.vector(machine::interrupt::divide_error) = record.saved_divide_error;
        m.vector(machine::interrupt::overflow) = record.saved_overflow;
        m.vector(machine::interrupt::critical_error) = record.saved_critical_error;
        handed.fault_handlers = true;
    }
    // No key requests are recorded while the command runs.
    if (system.keys.keyboard_interception_installed) {
        remove_keyboard_interception(system);
        handed.keyboard_interception = true;
    }
    if (system.keys.clock_tick_interception_installed) remove_clock_tick_interception(system);

    m.spend(machine::Cost::bios_call, 2);
    place_cursor_at_text_position(system);
    machine::BiosCursor& cursor = m.display.cursor;
    if (m.display.mode == machine::VideoMode::text_80x25) {
        cursor.hidden = false;
        if (record.display_recorded) {
            cursor.start_line = record.startup_display.cursor.start_line;
            cursor.end_line = record.startup_display.cursor.end_line;
        }
    } else {
        cursor.hidden = true;
    }
    return handed;
}

void take_back(System& system, const HandedBack& handed, std::source_location where) {
    machine::Machine& m = system.machine;
    ProcessRecord& record = system.process;
    reset_arithmetic(system);
    if (handed.keyboard_interception) install_keyboard_interception(system);
    // The next text output continues where the command left the cursor. Its
    // output scrolls the whole screen and can leave the cursor on the last
    // row, below the scrolling area: a line end brings it back inside.
    m.spend(machine::Cost::bios_call);
    take_text_position_from_cursor(system);
    if (system.console.row > bottom_of_scrolling_area(system)) text_line_end(system, where);
    if (handed.fault_handlers) install_fault_handlers(system);
    if (handed.break_checking) {
        m.spend(machine::Cost::dos_call, 2);
        record.startup_break_checking = m.dos.break_checking;
        m.dos.break_checking = false;
    }
    if (handed.tone_queue && !allocate_tone_queue(system)) fatal_error(system, error::out_of_memory, where);
}

}  // namespace

std::string command_argument_block(const Text& command) {
    std::string block;
    if (command.empty()) {
        block += '\0';
    } else {
        block += static_cast<char>(run_and_return.size() + command.size());
        block += run_and_return;
        block += command;
    }
    block += '\r';
    return block;
}

std::string command_interpreter_path(const System& system) {
    for (const std::string& entry : system.machine.dos.environment) {
        if (entry.compare(0, interpreter_entry.size(), interpreter_entry) == 0) {
            return entry.substr(interpreter_entry.size());
        }
    }
    return machine::dos_default_interpreter();
}

void run_command(System& system, const Text& command, std::source_location where) {
    system.machine.spend(machine::Cost::call);
    if (command.size() > longest_command) fatal_error(system, error::illegal_function_call, where);

    // The interpreter takes the block's "/C" switch and the command as two
    // arguments; the command is never handed to a shell.
    const std::string block = command_argument_block(command);
    machine::ExecRequest request;
    request.program = command_interpreter_path(system);
    // An empty block (length 0) starts the interpreter with no command.
    const std::string_view text(block.data() + 1, static_cast<unsigned char>(block[0]));
    if (!text.empty()) {
        request.arguments.emplace_back(text.substr(0, 2));
        request.arguments.emplace_back(text.substr(run_and_return.size()));
    }
    request.colour = static_cast<std::uint8_t>(system.console.text_colour & 0x0F);

    const HandedBack handed = hand_back(system);
    const int dos_error = machine::dos_execute(system.machine, request);
    take_back(system, handed, where);
    if (dos_error == machine::dos_error::not_enough_memory) fatal_error(system, error::out_of_memory, where);
    if (dos_error != 0) fatal_error(system, error::illegal_function_call, where);
}

}  // namespace karomix
