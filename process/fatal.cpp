#include "process/fatal.h"

#include <unistd.h>

#include <algorithm>
#include <cfenv>
#include <cstdio>
#include <string>

#include "console/text_output.h"
#include "context/system.h"
#include "devices/keys.h"
#include "devices/tones.h"
#include "machine/machine.h"
#include "topscore/topscore.h"

namespace karomix {

namespace {

struct Message {
    ErrorCode code;
    std::string_view text;
};

constexpr Message message_table[] = {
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
    {0x9A00, "R6000\r\n- stack overflow\r\n"},
    {0x9A02, "R6002\r\n- floating point not loaded\r\n"},
    {0x9A03, "R6003\r\n- integer divide by 0\r\n"},
    {0x9A08, "R6008\r\n- not enough space for arguments\r\n"},
    {0x9A09, "R6009\r\n- not enough space for environment\r\n"},
    {0x9A0C, "R6012\r\n- illegal near pointer use\r\n"},
    {0x9A0D, "R6013\r\n- illegal far pointer use\r\n"},
    {0x9A0E, "R6014\r\n- control-BREAK encountered\r\n"},
    {0x9A0F, "R6015\r\n- unexpected interrupt\r\n"},
};

constexpr ErrorCode text_hit_any_key = 0x8007;
constexpr ErrorCode text_in = 0x8008;
constexpr ErrorCode text_module = 0x800B;
constexpr ErrorCode text_at_address = 0x800C;
constexpr ErrorCode first_startup_failure = 0x9800;
constexpr std::string_view low_level_lead_in = "\r\nrun-time error ";
constexpr std::string_view module_name = "KAROM161";
constexpr std::string_view crlf = "\r\n";
constexpr int busy_pause_iterations = 200 * 1000;
constexpr int low_level_exit_code = 255;

enum class KeyPrompt { after_error, never };

std::uint8_t class_of(ErrorCode code) { return static_cast<std::uint8_t>(code >> 8); }

ErrorCode normalized(ErrorCode code) { return class_of(code) == 0 ? static_cast<ErrorCode>(code | 0x1000) : code; }

// DOS direct console output writes to standard output: the redirected target,
// or the screen that is showing, at the system's text position.
void write_to_standard_output(System& system, std::string_view text) {
    machine::Machine& m = system.machine;
    if (system.process.output_redirected) {
        machine::dos_write_standard_output(m, std::string(text));
        return;
    }
    place_cursor_at_text_position(system);
    const auto colour = static_cast<std::uint8_t>(system.console.text_colour & 0x0F);
    for (unsigned char c : text) machine::dos_console_output(m, c, colour);
    take_text_position_from_cursor(system);
}

// The report as plain lines for the host, without the empty ones.
void copy_to_host(System& system, std::string_view text) {
    const int descriptor = system.process.report_copy_descriptor;
    if (descriptor < 0 || system.process.output_redirected) return;
    std::string lines;
    std::string line;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            if (!line.empty()) lines += line + '\n';
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines += line + '\n';
    std::size_t done = 0;
    while (done < lines.size()) {
        const ssize_t n = ::write(descriptor, lines.data() + done, lines.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

void report(System& system, std::string_view text) {
    write_to_standard_output(system, text);
    copy_to_host(system, text);
}

void discard_typed_keys(machine::Machine& m) { m.bios_keyboard.head = m.bios_keyboard.tail; }

void key_prompt(System& system) {
    machine::Machine& m = system.machine;
    write_to_standard_output(system, crlf);
    write_to_standard_output(system, error_message(text_hit_any_key));
    m.spend(machine::Cost::loop_iteration, busy_pause_iterations);
    // One DOS call (function 0Ch with 07h): discard what is typed, then wait for
    // one key, not echoed. A host quit request ends the wait too.
    m.spend(machine::Cost::dos_call);
    discard_typed_keys(m);
    m.idle_until([&] { return !m.bios_keyboard.empty() || m.quit_requested(); });
    if (!m.bios_keyboard.empty()) {
        m.bios_keyboard.head = (m.bios_keyboard.head + 1) % static_cast<int>(m.bios_keyboard.buffer.size());
    }
    write_to_standard_output(system, crlf);
}

void restore_display(System& system) {
    machine::Machine& m = system.machine;
    const StartupDisplay& startup = system.process.startup_display;
    m.spend(machine::Cost::bios_call);
    const bool equipment_changed = m.display.equipment_low != startup.equipment_low;
    m.display.equipment_low = startup.equipment_low;
    if (m.display.mode != startup.mode || equipment_changed) machine::set_video_mode(m, startup.mode);
    m.display.cursor = startup.cursor;
}

void remove_interceptions(System& system) {
    if (system.keys.keyboard_interception_installed) remove_keyboard_interception(system);
    if (system.keys.clock_tick_interception_installed) remove_clock_tick_interception(system);
    ProcessRecord& record = system.process;
    if (record.device_vectors_saved) {
        machine::Machine& m = system.machine;
        m.vector(machine::interrupt::keyboard) = record.saved_keyboard;
        m.vector(machine::interrupt::clock_tick) = record.saved_clock_tick;
        m.vector(machine::interrupt::timer) = record.saved_timer;
    }
}

// A step of the end sequence that raises an error of its own is left there;
// the sequence goes on with the next step, so every end restores what it can.
template <class Step>
void end_step(Step&& step) {
    try {
        step();
    } catch (const ProcessExit&) {
    }
}

// The one place that undoes what start-up and first use set up; each step
// only if its state was set up, in this order.
[[noreturn]] void run_end_sequence(System& system, KeyPrompt prompt, int exit_code) {
    ProcessRecord& record = system.process;
    machine::Machine& m = system.machine;
    record.ending = true;
    end_step([&] { close_all_files(system); });
    end_step([&] {
        if (tones_active(system)) stop_tones(system);
        if (system.tones.block) release_tone_queue(system);
    });
    if (prompt == KeyPrompt::after_error && record.error_code != 0 && !record.input_redirected &&
        !record.output_redirected) {
        end_step([&] { key_prompt(system); });
    }
    if (record.screen_used) end_step([&] { restore_display(system); });
    end_step([&] { remove_interceptions(system); });
    if (record.break_checking_saved) m.dos.break_checking = record.startup_break_checking;
    if (record.handlers_saved) {
        m.vector(machine::interrupt::divide_error) = record.saved_divide_error;
        m.vector(machine::interrupt::overflow) = record.saved_overflow;
        m.vector(machine::interrupt::critical_error) = record.saved_critical_error;
    }
    if (record.arithmetic_installed) {
        std::fesetenv(&record.host_arithmetic);
        record.arithmetic_installed = false;
    }
    throw ProcessExit{exit_code};
}

}  // namespace

std::string_view error_message(ErrorCode code) {
    code = normalized(code);
    const auto* found = std::find_if(std::begin(message_table), std::end(message_table),
                                     [code](const Message& message) { return message.code == code; });
    return found != std::end(message_table) ? found->text : error_message(error::unprintable);
}

// A call site's place: the segment from its file name, the offset from its line,
// so that call sites on different lines differ and one call site never changes.
// The column is left out: compilers count it differently (GCC and clang differ
// by one on `f(1)`), and the place must not depend on the build.
std::string error_place(const std::source_location& where) {
    std::string_view file = where.file_name();
    if (const auto slash = file.find_last_of('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : file) hash = (hash ^ c) * 16777619u;
    const unsigned segment = 0x1000 + (hash % 0x6000) / 16 * 16;
    // Unique within a file for lines below 4096.
    const unsigned offset = (where.line() & 0xFFF) << 4;
    char text[10];
    std::snprintf(text, sizeof text, "%04X:%04X", segment & 0xFFFF, offset & 0xFFFF);
    return text;
}

void reset_arithmetic(System& system) {
    if (!system.process.arithmetic_installed) return;
    std::feclearexcept(FE_ALL_EXCEPT);
    std::fesetround(FE_TONEAREST);
}

void fatal_error(System& system, ErrorCode code, std::source_location where) {
    ProcessRecord& record = system.process;
    if (record.ending) throw ProcessExit{0};
    code = normalized(code);
    if (class_of(code) == 0x9A) low_level_fault(system, code);
    record.error_code = code;
    reset_arithmetic(system);
    std::string text(crlf);
    text += error_message(code);
    if (code < first_startup_failure) {
        text += error_message(text_in);
        text += error_message(text_module);
        text += module_name;
        text += error_message(text_at_address);
        text += error_place(where);
    }
    text += crlf;
    report(system, text);
    // A start-up failure only undoes what start-up had changed: no key prompt.
    run_end_sequence(system, code < first_startup_failure ? KeyPrompt::after_error : KeyPrompt::never, 0);
}

void low_level_fault(System& system, ErrorCode code) {
    ProcessRecord& record = system.process;
    if (record.ending) throw ProcessExit{low_level_exit_code};
    record.error_code = code;
    std::string text(low_level_lead_in);
    text += error_message(code);
    report(system, text);
    run_end_sequence(system, KeyPrompt::never, low_level_exit_code);
}

void end_program(System& system) {
    if (system.process.ending) throw ProcessExit{0};
    system.process.error_code = 0;
    run_end_sequence(system, KeyPrompt::never, 0);
}

void end_on_quit(System& system) {
    // Inside the end sequence the waits see the request and end by themselves.
    if (system.process.ending) return;
    system.process.error_code = 0;
    run_end_sequence(system, KeyPrompt::never, 0);
}

void end_on_break(System& system) {
    if (system.process.ending) throw ProcessExit{0};
    machine::Machine& m = system.machine;
    m.spend(machine::Cost::dos_call);
    discard_typed_keys(m);
    system.process.error_code = error::break_entry;
    report(system, error_message(error::break_entry));
    run_end_sequence(system, KeyPrompt::after_error, 0);
}

}  // namespace karomix
