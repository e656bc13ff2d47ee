#include "machine/machine.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace karomix::machine {

Machine::Machine(const Config& config) : config_(config) {
    if (!(config.speed > 0.0)) throw std::invalid_argument("speed must be positive");
    for (std::size_t i = 0; i < costs_.size(); ++i) {
        costs_[i] = static_cast<std::int64_t>(std::llround(static_cast<double>(base_costs[i]) / config.speed));
    }
    mouse.buttons_fitted = config.mouse_buttons;
    dos.environment = config.environment;
    dos.tick_count = ticks_from_hundredths(config.clock_start_hundredths);
    vectors_[interrupt::timer] = bios_timer_interrupt;
    vectors_[interrupt::keyboard] = bios_keyboard_interrupt;
    next_timer_ = clock_tick_counts;
}

void Machine::spend(Cost cost, std::int64_t times) {
    charged_[static_cast<std::size_t>(cost)] += times;
    fraction_ += costs_[static_cast<std::size_t>(cost)] * times;
    const Counts target = now_ + (fraction_ >> cost_fraction_bits);
    fraction_ &= (std::int64_t{1} << cost_fraction_bits) - 1;
    for (;;) {
        Counts time = 0;
        const Source source = next_source(&time);
        if (time > target) break;
        now_ = time;
        run(source);
    }
    // A handler may have waited past the target (the BIOS beep, the Pause hold).
    if (now_ < target) now_ = target;
    check_quit();
}

void Machine::step() {
    // A request that waited for its line's service to end, ended meanwhile by
    // an end of interrupt inside a handler that is still waiting.
    if (interrupts_.requested & ~interrupts_.in_service) {
        ++running_handlers_;
        deliver_requests();
        --running_handlers_;
        check_quit();
        return;
    }
    Counts time = 0;
    const Source source = next_source(&time);
    if (time > now_) now_ = time;
    run(source);
    check_quit();
}

// Ties between sources go in a fixed order: timer, retrace, host sync,
// scheduled events, the deadline.
Machine::Source Machine::next_source(Counts* time) const {
    Source source = Source::timer;
    Counts best = next_timer_;
    if (next_retrace_ < best) { best = next_retrace_; source = Source::retrace; }
    if (on_sync && next_sync_ < best) { best = next_sync_; source = Source::sync; }
    if (!scheduled_.empty() && scheduled_.top().time < best) {
        best = scheduled_.top().time;
        source = Source::scheduled;
    }
    if (config_.deadline < best) { best = config_.deadline; source = Source::deadline; }
    *time = best;
    return source;
}

void Machine::run(Source source) {
    ++running_handlers_;
    switch (source) {
    case Source::timer: {
        const std::uint16_t divisor = timer.channel0.divisor;
        next_timer_ += timer_period(divisor);
        request_interrupt(Line::timer);
        break;
    }
    case Source::retrace:
        next_retrace_ += retrace_counts;
        if (on_retrace) on_retrace(*this);
        break;
    case Source::sync:
        next_sync_ = now_ + sync_period;
        if (posted_waiting_.load()) {
            std::vector<std::function<void(Machine&)>> actions;
            {
                std::lock_guard lock(posted_mutex_);
                actions.swap(posted_);
                posted_waiting_.store(false);
            }
            for (auto& action : actions) action(*this);
        }
        on_sync(*this);
        break;
    case Source::scheduled: {
        auto action = std::move(const_cast<Scheduled&>(scheduled_.top()).action);
        scheduled_.pop();
        action(*this);
        break;
    }
    case Source::deadline:
        config_.deadline = std::numeric_limits<Counts>::max();
        request_quit();
        break;
    }
    --running_handlers_;
}

void Machine::check_quit() {
    if (running_handlers_ == 0 && !quit_handled_ && quit_requested_.load() && on_quit) {
        quit_handled_ = true;
        quit_seen_at_ = now_;
        on_quit(*this);
    }
}

void Machine::schedule(Counts at, std::function<void(Machine&)> action) {
    scheduled_.push({at < now_ ? now_ : at, next_order_++, std::move(action)});
}

void Machine::schedule_input(Counts at, std::function<void(Machine&)> action) {
    scheduled_.push({at < now_ ? now_ : at, next_input_order_++, std::move(action)});
}

void Machine::post(std::function<void(Machine&)> action) {
    std::lock_guard lock(posted_mutex_);
    posted_.push_back(std::move(action));
    posted_waiting_.store(true);
}

void Machine::raise_interrupt(std::uint8_t number) {
    // Copied first: a handler may replace its own vector while it runs.
    if (vectors_[number]) {
        InterruptHandler handler = vectors_[number];
        handler(*this);
    }
}

void Machine::request_interrupt(Line line) {
    interrupts_.requested |= line_bit(line);
    deliver_requests();
}

// Each waiting request whose line is free runs its handler, the timer first;
// the handler's return ends its service if it did not end it itself.
void Machine::deliver_requests() {
    for (;;) {
        const std::uint8_t ready = interrupts_.requested & static_cast<std::uint8_t>(~interrupts_.in_service);
        if (ready == 0) return;
        const Line line = (ready & line_bit(Line::timer)) ? Line::timer : Line::keyboard;
        const std::uint8_t bit = line_bit(line);
        interrupts_.requested &= static_cast<std::uint8_t>(~bit);
        interrupts_.in_service |= bit;
        if (line == Line::keyboard) keyboard_take_held_byte(keyboard_controller);
        raise_interrupt(line == Line::timer ? interrupt::timer : interrupt::keyboard);
        interrupts_.in_service &= static_cast<std::uint8_t>(~bit);
    }
}

// A non-specific end of interrupt ends the service of the line of highest priority.
void Machine::end_interrupt_service() {
    for (std::uint8_t line = 0; line < static_cast<std::uint8_t>(Line::count_); ++line) {
        const std::uint8_t bit = line_bit(static_cast<Line>(line));
        if (interrupts_.in_service & bit) {
            interrupts_.in_service &= static_cast<std::uint8_t>(~bit);
            return;
        }
    }
}

void Machine::restart_channel0() {
    const std::uint16_t divisor = timer.channel0.divisor;
    next_timer_ = now_ + timer_period(divisor);
}

// Port access charges nothing itself: interrupt handlers use it too, and only
// the operations of the main flow charge costs.
void Machine::out_port(std::uint16_t port, std::uint8_t value) {
    switch (port) {
    case 0x40: case 0x41: case 0x42: case 0x43: case 0x61:
        timer_write_port(*this, port, value);
        break;
    case port::interrupt_controller:
        if (value == end_of_interrupt) end_interrupt_service();
        break;
    default:  // anything else takes the byte silently
        break;
    }
}

std::uint8_t Machine::in_port(std::uint16_t port) {
    switch (port) {
    case 0x60:
        return keyboard_controller.last_byte;
    case 0x40: case 0x41: case 0x42: case 0x61:
        return timer_read_port(*this, port);
    default:
        return 0xFF;
    }
}

void bios_timer_interrupt(Machine& machine) {
    Dos& dos = machine.dos;
    if (++dos.tick_count >= ticks_per_day) {
        dos.tick_count = 0;
        dos.midnight_passed = true;
    }
    machine.raise_interrupt(interrupt::clock_tick);
}

}  // namespace karomix::machine
