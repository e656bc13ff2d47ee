// The process record: what the end sequence needs to know and to put back.
#pragma once
#include <cstdint>

#include "machine/display.h"
#include "machine/machine.h"

namespace karomix {

using ErrorCode = std::uint16_t;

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
    StartupDisplay startup_display;
    bool startup_break_checking = true;
    bool handlers_saved = false;
    machine::InterruptHandler saved_divide_error;
    machine::InterruptHandler saved_overflow;
    machine::InterruptHandler saved_critical_error;
    machine::InterruptHandler saved_keyboard;
    machine::InterruptHandler saved_timer;
    machine::InterruptHandler saved_clock_tick;
    bool ending = false;  // the end sequence has begun; nothing returns to the game
};

}  // namespace karomix
