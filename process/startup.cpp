#include "process/startup.h"

#include <sys/stat.h>

#include <cfenv>
#include <string>
#include <string_view>

#include "context/system.h"
#include "devices/keys.h"
#include "devices/tones.h"
#include "process/fatal.h"

#ifdef __EMSCRIPTEN__
// host/browser/host_streams.js: Emscripten's fstat cannot tell what the host's descriptors are.
extern "C" int karomix_host_stream_redirected(int descriptor);
#endif

namespace karomix {

namespace {

constexpr std::string_view no_coprocessor_entry = "NO87=";

bool host_is_console(int descriptor) {
#ifdef __EMSCRIPTEN__
    return karomix_host_stream_redirected(descriptor) == 0;
#else
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) return true;
    return !(S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode));
#endif
}

// Round to nearest; on x86-64 long double already carries 64-bit significands.
// Faults stay masked on the host: the operations check for invalid results,
// division by zero and overflow themselves and raise the numbered errors.
void install_arithmetic(System& system) {
    ProcessRecord& record = system.process;
    machine::Machine& m = system.machine;
    m.spend(machine::Cost::call);
    std::fegetenv(&record.host_arithmetic);
    if (std::fesetround(FE_TONEAREST) != 0 || std::feclearexcept(FE_ALL_EXCEPT) != 0) {
        low_level_fault(system, error::floating_point_not_loaded);
    }
    record.arithmetic_installed = true;

    for (const std::string& entry : m.dos.environment) {
        if (entry.compare(0, no_coprocessor_entry.size(), no_coprocessor_entry) != 0) continue;
        const std::size_t start = entry.find_first_not_of(' ', no_coprocessor_entry.size());
        if (start != std::string::npos) machine::dos_write_standard_output(m, entry.substr(start) + "\r\n");
        break;
    }
}

void record_machine(System& system) {
    ProcessRecord& record = system.process;
    machine::Machine& m = system.machine;
    m.spend(machine::Cost::bios_call, 3);
    record.startup_display = {m.display.mode, m.display.equipment_low, m.display.cursor};
    record.display_recorded = true;
    record.saved_keyboard = m.vector(machine::interrupt::keyboard);
    record.saved_timer = m.vector(machine::interrupt::timer);
    record.saved_clock_tick = m.vector(machine::interrupt::clock_tick);
    record.device_vectors_saved = true;
    // Our DOS has no network.
    system.keys.network_present = false;
}

void record_redirection(System& system) {
    machine::Dos& dos = system.machine.dos;
    system.machine.spend(machine::Cost::dos_call, 2);
    system.process.output_redirected = !dos.standard_output.is_console;
    system.process.input_redirected = !dos.standard_input.is_console;
}

void switch_break_checking_off(System& system) {
    machine::Dos& dos = system.machine.dos;
    system.machine.spend(machine::Cost::dos_call, 2);
    system.process.startup_break_checking = dos.break_checking;
    system.process.break_checking_saved = true;
    dos.break_checking = false;
}

}  // namespace

void detect_host_redirection(System& system) {
    use_host_streams(system, host_is_console(0), host_is_console(1));
}

void use_host_streams(System& system, bool input_console, bool output_console) {
    machine::Dos& dos = system.machine.dos;
    dos.standard_input = {};
    dos.standard_input.host_descriptor = true;
    dos.standard_input.is_console = input_console;
    dos.standard_output = {};
    dos.standard_output.host_descriptor = true;
    dos.standard_output.is_console = output_console;
    system.process.report_copy_descriptor = output_console ? 2 : -1;
    system.process.file_failure_descriptor = 2;
}

void use_window_console(System& system) {
    machine::Dos& dos = system.machine.dos;
    dos.standard_input = {};
    dos.standard_output = {};
    system.process.report_copy_descriptor = 2;
    system.process.file_failure_descriptor = 2;
}

void install_fault_handlers(System& system) {
    ProcessRecord& record = system.process;
    machine::Machine& m = system.machine;
    m.spend(machine::Cost::dos_call, 6);
    record.saved_divide_error = m.vector(machine::interrupt::divide_error);
    record.saved_overflow = m.vector(machine::interrupt::overflow);
    record.saved_critical_error = m.vector(machine::interrupt::critical_error);
    record.handlers_saved = true;
    m.vector(machine::interrupt::divide_error) = [&system](machine::Machine&) {
        fatal_error(system, error::division_by_zero);
    };
    m.vector(machine::interrupt::overflow) = [&system](machine::Machine&) { fatal_error(system, error::overflow); };
    m.vector(machine::interrupt::critical_error) = [&system](machine::Machine& machine) {
        fatal_error(system, disk_critical_error(machine.dos.critical_error_code));
    };
}

// The DOS version checks and the memory set-up of a DOS program have no
// counterpart on the host and cannot fail here.
void start_up(System& system) {
    install_arithmetic(system);
    install_fault_handlers(system);
    record_machine(system);
    record_redirection(system);
    switch_break_checking_off(system);
    if (!allocate_tone_queue(system)) fatal_error(system, error::out_of_memory);
    install_keyboard_interception(system);
}

}  // namespace karomix
