// The tone generator's state: the queue of tone entries and its counters.
#pragma once
#include <cstdint>
#include <memory>

#include "machine/machine.h"

namespace karomix {

// The ring of tone entries: 192 bytes at the start of a 256-byte block.
constexpr int tone_block_bytes = 256;
constexpr int tone_ring_bytes = 192;
constexpr int tone_entry_bytes = 5;       // kind, length (16 bits), divisor (16 bits)
constexpr int tone_ring_full_above = 187; // more bytes than this in use: full (38 entries)
constexpr std::uint8_t tone_entry_kind = 1;

struct ToneState {
    std::unique_ptr<std::uint8_t[]> block;  // the 256-byte block holding the ring
    int ring_head = 0;   // byte offset of the oldest entry
    int ring_tail = 0;   // byte offset where the next entry goes
    int ring_used = 0;   // bytes in use
    std::uint16_t waiting = 0;       // entries queued and not yet started
    std::uint16_t periods_left = 0;  // of the entry now sounding; 0 when none sounds
    bool active = false;             // time base and speaker switched on
    // Lowered by 8 every period; every 32nd period (an 8-bit wrap) goes on to
    // the system clock. It keeps its value while the time base is off.
    std::uint8_t pass_on_divider = 8;
    // The timer handler found when the time base took the vector over.
    machine::InterruptHandler saved_timer;
};

}  // namespace karomix
