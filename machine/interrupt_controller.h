// The interrupt controller: which hardware interrupt lines have an interrupt in
// service or waiting to be delivered.
#pragma once
#include <cstdint>

namespace karomix::machine {

// The lines in priority order: the timer (IRQ 0) before the keyboard (IRQ 1).
enum class Line : std::uint8_t { timer, keyboard, count_ };

struct InterruptController {
    // A line's interrupt is in service from its delivery until its handler ends
    // it (end of interrupt to port 20h) or returns; meanwhile the line raises
    // no second interrupt, and a request waits, merged with any later one.
    std::uint8_t in_service = 0;
    std::uint8_t requested = 0;
};

namespace port {
constexpr std::uint16_t interrupt_controller = 0x20;
}  // namespace port
// The byte to the interrupt controller that ends the interrupt in service.
constexpr std::uint8_t end_of_interrupt = 0x20;

constexpr std::uint8_t line_bit(Line line) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(line)); }

}  // namespace karomix::machine
