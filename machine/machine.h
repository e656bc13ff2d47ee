// The virtual PC: one emulated clock, the events that run on it, the interrupt
// vectors, the I/O ports and the devices.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <vector>

#include "machine/bios_keyboard.h"
#include "machine/clock.h"
#include "machine/cost.h"
#include "machine/display.h"
#include "machine/dos.h"
#include "machine/interrupt_controller.h"
#include "machine/keyboard_controller.h"
#include "machine/mouse_driver.h"
#include "machine/speaker.h"
#include "machine/timer.h"

namespace karomix::machine {

struct Config {
    double speed = 1.0;                // factor on the emulated processor's speed
    int mouse_buttons = 2;             // 0: no mouse driver answers
    std::int64_t clock_start_hundredths = 12 * 3600 * 100;  // time of day at start
    std::vector<std::string> environment;
    std::string printer_path = "printer.txt";  // host file that stands for the printer, appended to
    // Emulated time at which the machine asks to quit by itself, so that no run hangs.
    Counts deadline = std::numeric_limits<Counts>::max();
};

// An interrupt vector: the handler that runs when the interrupt is raised.
// Saving a vector copies the handler; chaining calls the saved copy.
using InterruptHandler = std::function<void(Machine&)>;

// A handler that can tell when running it would change nothing (as a clock-tick
// interception with nothing to time); idle waits then count ticks in bulk.
struct QuietHandler {
    std::function<void(Machine&)> handle;
    std::function<bool()> quiet;
    void operator()(Machine& machine) const { handle(machine); }
};
// An empty vector, or a quiet handler that says it is quiet now.
bool handler_is_quiet(const InterruptHandler& handler);

namespace interrupt {
constexpr std::uint8_t divide_error = 0x00;
constexpr std::uint8_t overflow = 0x04;
constexpr std::uint8_t timer = 0x08;
constexpr std::uint8_t keyboard = 0x09;
constexpr std::uint8_t clock_tick = 0x1C;
constexpr std::uint8_t critical_error = 0x24;
}  // namespace interrupt

class Machine {
public:
    explicit Machine(const Config& config = {});
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    Counts now() const { return now_; }
    const Config& config() const { return config_; }

    // Charges the cost of `times` operations of one kind to the clock, running
    // every event that falls due meanwhile.
    void spend(Cost cost, std::int64_t times = 1);
    // How many operations of one kind were charged since the machine started.
    std::int64_t charged(Cost cost) const { return charged_[static_cast<std::size_t>(cost)]; }
    // Advances event by event until `done` holds.
    template <class Done>
    void wait_until(Done&& done) {
        while (!done()) step();
    }
    // Advances to the next event and runs it.
    void step();
    // As wait_until, for a condition that clock ticks cannot change (a key, a
    // flag a keyboard interrupt sets, a scheduled event): while the ticks do
    // nothing but count (the BIOS timer handler, a quiet clock-tick vector),
    // the machine counts them in bulk, with the same result as running them
    // one by one.
    template <class Done>
    void idle_until(Done&& done) {
        while (!done()) idle_step();
    }
    // As step, for a loop that waits for such a condition and charges the same
    // costs on every pass.
    void idle_step();
    // idle_until for a pause hold (the PC's Pause key, a program's own
    // Ctrl+Num Lock): `paused()` tells the host meanwhile.
    template <class Done>
    void wait_paused(Done&& done) {
        struct Held {
            int& depth;
            explicit Held(int& d) : depth(d) { ++depth; }
            ~Held() { --depth; }
        } held(pause_depth_);
        idle_until(done);
    }
    bool paused() const { return pause_depth_ > 0; }

    // Runs `action` at emulated time `at` (not before now); equal times run in
    // the order they were scheduled.
    void schedule(Counts at, std::function<void(Machine&)> action);
    // The same for the host's input (a headless script): at an equal time it
    // runs before every event scheduled with `schedule`, in the order given, so
    // input fed as the run goes ties as if it had all been queued at the start.
    // The input of one time runs as one event: the game looks at none of it
    // before all of it is in. An action that waits inside (the BIOS beep on a
    // full buffer, the Pause hold) lets the rest of its time in at the first
    // step of its wait, so that where each action lands never depends on how
    // a host happened to batch them.
    void schedule_input(Counts at, std::function<void(Machine&)> action);
    // From any thread: runs `action` at the machine's next host sync, right
    // after the host's sync hook.
    void post(std::function<void(Machine&)> action);
    // From any thread: host input, put on the clock at the next host sync as
    // schedule_input at that time, so that it runs as a script's input of that
    // time does, in the order posted.
    void post_input(std::function<void(Machine&)> action);
    // From any thread or signal handler: the host asks the program to close.
    void request_quit() { quit_requested_.store(true); }
    bool quit_requested() const { return quit_requested_.load(); }
    // When a quit request was first seen (replays write it down).
    std::optional<Counts> quit_seen_at() const { return quit_seen_at_; }
    // While a QuitHold lives, a quit request is not seen (on_quit waits).
    friend class QuitHold;

    InterruptHandler& vector(std::uint8_t number) { return vectors_[number]; }
    // A software interrupt (INT n): runs the handler in the vector, if any.
    void raise_interrupt(std::uint8_t number);
    // A device raises its hardware interrupt line. The handler runs at once
    // unless the line's last interrupt is still in service; then it runs when
    // that service ends.
    void request_interrupt(Line line);
    bool in_service(Line line) const { return (interrupts_.in_service & line_bit(line)) != 0; }

    void out_port(std::uint16_t port, std::uint8_t value);
    std::uint8_t in_port(std::uint16_t port);
    // Channel 0 was given a new divisor: the next timer interrupt follows one period after now.
    void restart_channel0();

    Display display;
    KeyboardController keyboard_controller;
    BiosKeyboard bios_keyboard;
    Timer timer;
    Speaker speaker;
    MouseDriver mouse;
    Dos dos;

    // Host hooks. `on_retrace` runs at every vertical retrace (the window copies
    // the screen there); `on_sync` runs every `sync_period` (the window holds
    // emulated time to real time there); `on_quit` runs once when a quit request
    // is seen, outside any interrupt handler, and is expected not to return.
    std::function<void(Machine&)> on_retrace;
    std::function<void(Machine&)> on_sync;
    Counts sync_period = timer_hz / 1000;
    std::function<void(Machine&)> on_quit;
    // `on_file_saved` runs when a file written through DOS has replaced its old
    // content (the page writes its file store back to the browser's there);
    // `on_host_wait` lets real time pass while emulated time stands still (an
    // in-process program lingers there, as a started one does headless).
    std::function<void(Machine&)> on_file_saved;
    std::function<void(Machine&, int milliseconds)> on_host_wait;
    // Runs when a program the machine ran (dos_execute) has ended; a replay
    // recorder notes the time, since it depends on the host.
    std::function<void(Machine&)> on_command_end;

private:
    struct Scheduled {
        Counts time;
        std::uint64_t order;
        std::function<void(Machine&)> action;
    };
    struct Later {
        bool operator()(const Scheduled& a, const Scheduled& b) const {
            return a.time != b.time ? a.time > b.time : a.order > b.order;
        }
    };
    enum class Source { timer, retrace, sync, scheduled, deadline };

    Source next_source(Counts* time) const;
    void run(Source source);
    void run_scheduled();
    void deliver_requests();
    bool ticks_only_count() const;
    Counts next_event_that_matters() const;
    void count_ticks_through(Counts limit);
    void skip_idle_ticks(Counts pass);
    void end_interrupt_service();
    void check_quit();

    Config config_;
    std::array<std::int64_t, static_cast<std::size_t>(Cost::count_)> costs_{};
    std::array<std::int64_t, static_cast<std::size_t>(Cost::count_)> charged_{};
    Counts now_ = 0;
    std::int64_t fraction_ = 0;  // spent cost below one count, in 1/1024 counts
    // Cost charged since the last step, and between the two idle steps before
    // it (-1: that interval held a plain step), in 1/1024 counts.
    std::int64_t spent_since_step_ = 0;
    std::int64_t last_idle_pass_ = -1;
    bool last_step_idle_ = false;
    // An event other than a counting tick ran since the last step (set after
    // it, so that a wait nested in it leaves it set): what the waiting loop
    // waits for may have come in the middle of its pass.
    bool event_since_step_ = false;
    Counts next_timer_ = 0;
    Counts next_retrace_ = retrace_counts;
    Counts next_sync_ = 0;
    std::priority_queue<Scheduled, std::vector<Scheduled>, Later> scheduled_;
    // Input orders count from 0, the machine's own from far above them.
    static constexpr std::uint64_t first_machine_order = std::uint64_t{1} << 63;
    std::uint64_t next_input_order_ = 0;
    std::uint64_t next_order_ = first_machine_order;
    std::array<InterruptHandler, 256> vectors_;
    std::mutex posted_mutex_;
    std::vector<std::function<void(Machine&)>> posted_;
    std::atomic<bool> posted_waiting_{false};
    std::atomic<bool> quit_requested_{false};
    bool quit_handled_ = false;
    std::optional<Counts> quit_seen_at_;
    int quit_holds_ = 0;
    int running_handlers_ = 0;
    int pause_depth_ = 0;
    InterruptController interrupts_;
};

// Keeps a quit request from being seen while something must end whole (a save
// under way); the request is seen at the machine's first step after.
class QuitHold {
public:
    explicit QuitHold(Machine& machine) : machine_(machine) { ++machine_.quit_holds_; }
    ~QuitHold() { --machine_.quit_holds_; }
    QuitHold(const QuitHold&) = delete;
    QuitHold& operator=(const QuitHold&) = delete;

private:
    Machine& machine_;
};

// The BIOS handler of the timer interrupt: counts the clock tick and raises the
// clock-tick interrupt (1Ch).
void bios_timer_interrupt(Machine& machine);
// The BIOS tick count (0040h:006Ch) moves on by `ticks`, wrapping at midnight.
void count_clock_ticks(Dos& dos, std::int64_t ticks);

}  // namespace karomix::machine
