// The speed of the emulated processor: what each operation costs in emulated time.
#pragma once
#include <array>
#include <cstdint>

#include "machine/clock.h"

namespace karomix::machine {

// What an operation charges through Machine::spend. The base costs are for
// KAROMIX_SPEED=1 and are calibrated so that an ordinary pass of the game's frame
// loop costs about 1/120 s (9,943 counts).
enum class Cost : std::uint8_t {
    call,           // entering any console, device or DOS operation
    pixel,          // one pixel written by a drawing operation
    glyph,          // one character cell drawn on the graphics screen
    text_cell,      // one character cell written on the text screen
    pixel_read,     // one read_pixel
    port_io,        // one IN or OUT instruction
    bios_call,      // one BIOS or mouse-driver software interrupt
    dos_call,       // one DOS software interrupt
    loop_iteration, // one pass of an empty busy loop
    scroll_row,     // moving or blanking one pixel row (640 pixels), or one row of text cells
    count_
};

// Base costs in 1/1024 of a timer input count.
constexpr std::int64_t cost_fraction_bits = 10;
constexpr std::array<std::int64_t, static_cast<std::size_t>(Cost::count_)> base_costs = {
    120 << cost_fraction_bits,   // call
    2436,                        // pixel (about 2.38 counts)
    200 << cost_fraction_bits,   // glyph
    20 << cost_fraction_bits,    // text_cell
    60 << cost_fraction_bits,    // pixel_read
    20 << cost_fraction_bits,    // port_io
    60 << cost_fraction_bits,    // bios_call
    100 << cost_fraction_bits,   // dos_call
    128,                         // loop_iteration (1/8 count)
    160 << cost_fraction_bits,   // scroll_row
};

}  // namespace karomix::machine
