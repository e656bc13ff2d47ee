// State of the keyboard interception, the pause and the random generator.
#pragma once
#include <atomic>
#include <cstdint>

#include "machine/machine.h"

namespace karomix {

struct KeyState {
    // Flags shared with the interception handlers. They run on the machine's
    // own thread, so plain bytes would do; atomics keep the contract visible.
    std::atomic<bool> pause_running{false};
    std::atomic<bool> timeout_active{false};
    std::atomic<std::uint32_t> ticks_left{0};
    std::atomic<bool> pause_request{false};
    std::atomic<bool> printer_echo_request{false};
    std::atomic<bool> paused{false};
    bool keyboard_interception_installed = false;
    bool clock_tick_interception_installed = false;
    machine::InterruptHandler chained_keyboard;    // the handler found when the interception was installed
    machine::InterruptHandler chained_clock_tick;
    bool network_present = false;
    std::uint32_t random_state = 327'680;  // 24 bits in a 32-bit word
};

}  // namespace karomix
