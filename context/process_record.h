// The process record: what the end sequence needs to know and to put back.
#pragma once
#include <cfenv>
#include <cstdint>

#include "context/error.h"
#include "machine/display.h"
#include "machine/machine.h"

namespace karomix {

struct StartupDisplay {
    machine::VideoMode mode = machine::VideoMode::text_80x25;
    std::uint8_t equipment_low = 0x20;
    machine::BiosCursor cursor;
};

struct ProcessRecord {
    ErrorCode error_code = 0;
    bool input_redirected = false;
    bool output_redirected = false;
    bool screen_used = false;

    bool display_recorded = false;
    StartupDisplay startup_display;

    bool break_checking_saved = false;
    bool startup_break_checking = true;

    // The host's floating-point environment as found, and whether ours is in place.
    bool arithmetic_installed = false;
    std::fenv_t host_arithmetic{};

    bool handlers_saved = false;  // divide error, overflow, critical error
    machine::InterruptHandler saved_divide_error;
    machine::InterruptHandler saved_overflow;
    machine::InterruptHandler saved_critical_error;
    bool device_vectors_saved = false;  // keyboard, timer, clock tick
    machine::InterruptHandler saved_keyboard;
    machine::InterruptHandler saved_timer;
    machine::InterruptHandler saved_clock_tick;

    // Host descriptor that gets a plain copy of every report while standard
    // output is the console, so it can still be read after the window closes; -1: none.
    int report_copy_descriptor = -1;
    // Host descriptor for the line that names a file that failed, which the
    // report does not name; -1: none.
    int file_failure_descriptor = -1;

    bool ending = false;  // the end sequence has begun; nothing returns to the game
};

}  // namespace karomix
