#include "process/fatal.h"

#include <array>
#include <cstdio>
#include <string>

#include "console/screen.h"
#include "devices/keys.h"
#include "devices/tones.h"
#include "machine/machine.h"
#include "process/system.h"
#include "topscore/topscore.h"

namespace karomix {

namespace {

struct Message {
    ErrorCode code;
    std::string_view text;
};

constexpr std::array<Message, 36> message_table = {{
    {0x1005, "Illegal function call"},
    {0x1006, "Overflow"},
    {0x1007, "Out of memory"},
    {0x100B, "Division by zero"},
    {0x100E, "Out of string space"},
    {0x1018, "Device timeout"},
    {0x1019, "Device fault"},
    {0x101B, "Out of paper"},
    {0x1034, "Bad file name or number"},
    {0x1035, "File not found"},
    {0x1036, "Bad file mode"},
    {0x1037, "File already open"},
    {0x1039, "Device I/O error"},
    {0x103D, "Disk full"},
    {0x103E, "Input past end of file"},
    {0x1040, "Bad file name"},
    {0x1043, "Too many files"},
    {0x1044, "Device unavailable"},
    {0x1046, "Permission denied"},
    {0x1047, "Disk not ready"},
    {0x1048, "Disk-media error"},
    {0x104B, "Path/File access error"},
    {0x104C, "Path not found"},
    {0x10FF, "Unprintable error"},
    {0x8007, "Hit any key to return to system"},
    {0x8008, " in "},
    {0x800B, "module "},
    {0x800C, " at address "},
    {0x800D, "*Break*"},
    {0x9000, "String space corrupt"},
    {0x9007, "Out of stack space"},
    {0x9800, "Requires DOS 2.10 or later"},
    {0x9801, "Error during run-time initialization"},
    {0x9802, "Out of memory"},
    {0x9803, "DOS memory-arena error"},
    {0x9804, "Far heap corrupt"},
}};

constexpr std::string_view module_name = "KAROM161";
constexpr std::string_view crlf = "\r\n";

// Writes through DOS direct console output, or to standard output when it is redirected.
void write_console(System& system, std::string_view text) {
    machine::Machine& m = system.machine;
    if (system.process.output_redirected) {
        machine::dos_write_standard_output(m, std::string(text));
        return;
    }
    // The report starts at the system's text position on whatever screen is shown.
    for (unsigned char c : text) {
        machine::dos_console_output(m, c);
    }
}

void sync_bios_cursor(System& system) {
    machine::BiosCursor& cursor = system.machine.display.cursor;
    cursor.row = system.console.row - 1;
    cursor.column = system.console.column > machine::text_columns ? machine::text_columns - 1
                                                                  : system.console.column - 1;
}

void key_prompt(System& system) {
    machine::Machine& m = system.machine;
    write_console(system, crlf);
    write_console(system, error_message(0x8007));
    m.spend(machine::Cost::loop_iteration, 200 * 1000);
    // One DOS call: discard what is typed, then wait for one key, not echoed.
    m.spend(machine::Cost::dos_call);
    m.bios_keyboard.head = m.bios_keyboard.tail;
    m.wait_until([&] { return !m.bios_keyboard.empty() || m.quit_requested(); });
    if (!m.bios_keyboard.empty()) {
        m.bios_keyboard.head = (m.bios_keyboard.head + 1) % static_cast<int>(m.bios_keyboard.buffer.size());
    }
    write_console(system, crlf);
}

void restore_display(System& system) {
    machine::Machine& m = system.machine;
    const StartupDisplay& startup = system.process.startup_display;
    const bool equipment_changed = m.display.equipment_low != startup.equipment_low;
    m.display.equipment_low = startup.equipment_low;
    if (m.display.mode != startup.mode || equipment_changed) machine::set_video_mode(m, startup.mode);
    m.display.cursor = startup.cursor;
}

[[noreturn]] void run_end_sequence(System& system, int exit_code) {
    ProcessRecord& record = system.process;
    record.ending = true;
    close_all_files(system);
    stop_tones(system);
    release_tone_queue(system);
    if (record.error_code != 0 && !record.input_redirected && !record.output_redirected) key_prompt(system);
    if (record.screen_used) restore_display(system);
    remove_keyboard_interception(system);
    remove_clock_tick_interception(system);
    if (record.handlers_saved) {
        machine::Machine& m = system.machine;
        m.vector(machine::interrupt::timer) = record.saved_timer;
        m.vector(machine::interrupt::divide_error) = record.saved_divide_error;
        m.vector(machine::interrupt::overflow) = record.saved_overflow;
        m.vector(machine::interrupt::critical_error) = record.saved_critical_error;
    }
    system.machine.dos.break_checking = record.startup_break_checking;
    throw ProcessExit{exit_code};
}

}  // namespace

std::string_view error_message(ErrorCode code) {
    if ((code >> 8) == 0) code |= 0x1000;
    for (const Message& message : message_table) {
        if (message.code == code) return message.text;
    }
    return error_message(error::unprintable);
}

// A call site's place: the segment from its file name, the offset from its line
// and column, so that two call sites differ and one call site never changes.
std::string error_place(const std::source_location& where) {
    std::string_view file = where.file_name();
    if (const auto slash = file.find_last_of('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : file) hash = (hash ^ c) * 16777619u;
    const unsigned segment = 0x1000 + (hash % 0x6000) / 16 * 16;
    const unsigned offset = (where.line() * 8 + where.column()) & 0xFFFF;
    char text[10];
    std::snprintf(text, sizeof text, "%04X:%04X", segment & 0xFFFF, offset);
    return text;
}

void fatal_error(System& system, ErrorCode code, std::source_location where) {
    if ((code >> 8) == 0) code |= 0x1000;
    ProcessRecord& record = system.process;
    if (record.ending) throw ProcessExit{0};
    record.error_code = code;
    sync_bios_cursor(system);
    std::string report(crlf);
    report += error_message(code);
    if (code < 0x9800) {
        report += error_message(0x8008);
        report += error_message(0x800B);
        report += module_name;
        report += error_message(0x800C);
        report += error_place(where);
    }
    report += crlf;
    write_console(system, report);
    run_end_sequence(system, 0);
}

void end_program(System& system) {
    if (system.process.ending) throw ProcessExit{0};
    system.process.error_code = 0;
    run_end_sequence(system, 0);
}

void end_on_break(System& system) {
    if (system.process.ending) throw ProcessExit{0};
    machine::Machine& m = system.machine;
    m.bios_keyboard.head = m.bios_keyboard.tail;
    system.process.error_code = error::break_entry;
    sync_bios_cursor(system);
    write_console(system, error_message(error::break_entry));
    run_end_sequence(system, 0);
}

}  // namespace karomix
