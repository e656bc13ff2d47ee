// The tone generator's state: the queue of tone entries and its counters.
#pragma once
#include <cstdint>
#include <memory>

namespace karomix {

struct ToneState {
    std::unique_ptr<std::uint8_t[]> block;  // the 256-byte block holding the 192-byte ring
    int ring_head = 0;
    int ring_tail = 0;
    int ring_used = 0;
    std::uint16_t waiting = 0;
    std::uint16_t periods_left = 0;
    bool active = false;
    std::uint8_t pass_on_divider = 8;
};

}  // namespace karomix
