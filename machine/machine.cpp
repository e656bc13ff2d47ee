#include "machine/machine.h"

#include <algorithm>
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
    const std::int64_t spent = costs_[static_cast<std::size_t>(cost)] * times;
    spent_since_step_ += spent;
    fraction_ += spent;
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
    } else {
        Counts time = 0;
        const Source source = next_source(&time);
        if (time > now_) now_ = time;
        run(source);
    }
    spent_since_step_ = 0;
    event_since_step_ = false;
    last_step_idle_ = false;
    check_quit();
}

void Machine::idle_step() {
    const std::int64_t pass = last_step_idle_ ? spent_since_step_ : -1;
    const bool repeated = pass >= 0 && pass == last_idle_pass_;
    last_idle_pass_ = pass;
    // A pass with a fraction of a count would carry into the clock unevenly.
    const std::int64_t fraction_mask = (std::int64_t{1} << cost_fraction_bits) - 1;
    if (repeated && !event_since_step_ && (pass & fraction_mask) == 0) skip_idle_ticks(pass >> cost_fraction_bits);
    step();
    last_step_idle_ = true;
}

bool handler_is_quiet(const InterruptHandler& handler) {
    if (!handler) return true;
    const auto* quiet = handler.target<QuietHandler>();
    return quiet != nullptr && quiet->quiet();
}

// The timer interrupt is the BIOS's own and the clock-tick interrupt is quiet:
// a tick changes nothing but the tick count.
bool Machine::ticks_only_count() const {
    const auto* handler = vectors_[interrupt::timer].target<void (*)(Machine&)>();
    return handler != nullptr && *handler == bios_timer_interrupt && handler_is_quiet(vectors_[interrupt::clock_tick]) &&
           (interrupts_.requested & static_cast<std::uint8_t>(~interrupts_.in_service)) == 0 &&
           !quit_requested();
}

// The next event other than a counting tick or a retrace with no hook.
Counts Machine::next_event_that_matters() const {
    Counts time = config_.deadline;
    if (!scheduled_.empty()) time = std::min(time, scheduled_.top().time);
    if (on_retrace) time = std::min(time, next_retrace_);
    if (on_sync) time = std::min(time, next_sync_);
    return time;
}

// Runs in bulk the ticks and unhooked retraces due up to `limit`.
void Machine::count_ticks_through(Counts limit) {
    const Counts period = timer_period(timer.channel0.divisor);
    if (next_timer_ <= limit) {
        const std::int64_t ticks = (limit - next_timer_) / period + 1;
        next_timer_ += ticks * period;
        count_clock_ticks(dos, ticks);
    }
    if (!on_retrace && next_retrace_ <= limit) {
        next_retrace_ += ((limit - next_retrace_) / retrace_counts + 1) * retrace_counts;
    }
}

// The waiting loop's passes, each charging `pass` counts and then stepping,
// land on every event that follows the one before it by more than `pass`.
// Up to the last such tick before the next event that matters, the passes
// change nothing but the tick count: those ticks are counted in bulk, and the
// step after lands on that tick as the passes would.
void Machine::skip_idle_ticks(Counts pass) {
    if (!ticks_only_count()) return;
    constexpr Counts longest_skip = std::int64_t{ticks_per_day} * clock_tick_counts;
    const Counts period = timer_period(timer.channel0.divisor);
    const Counts before = std::min(next_event_that_matters(), now_ + longest_skip) - 1;
    if (next_timer_ + period > before) return;
    constexpr int tries = 4;
    Counts landing = next_timer_ + (before - next_timer_) / period * period;
    for (int i = 0; i < tries && landing > next_timer_; ++i, landing -= period) {
        Counts previous = landing - period;
        if (!on_retrace && next_retrace_ < landing) {
            previous = std::max(previous, next_retrace_ + (landing - 1 - next_retrace_) / retrace_counts * retrace_counts);
        }
        if (landing - previous > pass) {
            count_ticks_through(landing - 1);
            return;
        }
    }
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
        if (on_retrace) {
            on_retrace(*this);
            event_since_step_ = true;
        }
        break;
    case Source::sync:
        next_sync_ = now_ + sync_period;
        // The host may sleep in its hook until input arrives: that input is applied at once.
        on_sync(*this);
        if (posted_waiting_.load()) {
            std::vector<std::function<void(Machine&)>> actions;
            {
                std::lock_guard lock(posted_mutex_);
                actions.swap(posted_);
                posted_waiting_.store(false);
            }
            for (auto& action : actions) action(*this);
        }
        event_since_step_ = true;
        break;
    case Source::scheduled:
        run_scheduled();
        event_since_step_ = true;
        break;
    case Source::deadline:
        event_since_step_ = true;
        config_.deadline = std::numeric_limits<Counts>::max();
        request_quit();
        break;
    }
    --running_handlers_;
}

// Input goes on with the input of the same time that is left; an action
// that waited inside has run that already, at the first step of its wait.
void Machine::run_scheduled() {
    const Counts time = scheduled_.top().time;
    bool input = scheduled_.top().order < first_machine_order;
    do {
        auto action = std::move(const_cast<Scheduled&>(scheduled_.top()).action);
        scheduled_.pop();
        action(*this);
        input = input && !scheduled_.empty() && scheduled_.top().time == time &&
                scheduled_.top().order < first_machine_order;
    } while (input);
}

void Machine::check_quit() {
    if (running_handlers_ == 0 && quit_holds_ == 0 && !quit_handled_ && quit_requested_.load() && on_quit) {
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

void Machine::post_input(std::function<void(Machine&)> action) {
    post([action = std::move(action)](Machine& m) { m.schedule_input(m.now(), action); });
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

void count_clock_ticks(Dos& dos, std::int64_t ticks) {
    const std::int64_t count = dos.tick_count + ticks;
    if (count >= ticks_per_day) dos.midnight_passed = true;
    dos.tick_count = static_cast<std::uint32_t>(count % ticks_per_day);
}

void bios_timer_interrupt(Machine& machine) {
    count_clock_ticks(machine.dos, 1);
    machine.raise_interrupt(interrupt::clock_tick);
}

}  // namespace karomix::machine
