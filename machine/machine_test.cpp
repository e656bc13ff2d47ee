#include "machine/machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace karomix::machine {
namespace {

TEST(MachineClock, ClockTickEvery65536CountsAtTheNormalRate) {
    Machine machine;
    const auto start = machine.dos.tick_count;
    machine.wait_until([&] { return machine.now() >= 10 * clock_tick_counts; });
    EXPECT_EQ(machine.dos.tick_count - start, 10u);
}

TEST(MachineClock, ScheduledEventsRunInTimeOrderWithTiesInScheduleOrder) {
    Machine machine;
    std::vector<int> order;
    machine.schedule(300, [&](Machine&) { order.push_back(3); });
    machine.schedule(100, [&](Machine&) { order.push_back(1); });
    machine.schedule(300, [&](Machine&) { order.push_back(4); });
    machine.schedule(200, [&](Machine& m) {
        order.push_back(2);
        EXPECT_EQ(m.now(), 200);
    });
    machine.spend(Cost::call, 10);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(MachineClock, InputRunsBeforeTheMachinesOwnEventsAtTheSameTimeInTheOrderGiven) {
    Machine machine;
    std::vector<int> order;
    machine.schedule(100, [&](Machine&) { order.push_back(3); });
    machine.schedule(100, [&](Machine& m) {
        order.push_back(4);
        m.schedule_input(100, [&](Machine&) { order.push_back(5); });  // now: after what already runs
    });
    machine.schedule_input(100, [&](Machine&) { order.push_back(1); });
    machine.schedule_input(100, [&](Machine&) { order.push_back(2); });
    machine.schedule_input(50, [&](Machine&) { order.push_back(0); });
    machine.spend(Cost::call, 10);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

// A host batch of input never splits around a wait: what follows an action
// that waits runs inside that wait, at the batch's time, however the host
// handed it over (all queued ahead, or posted at a host sync).
TEST(MachineClock, InputOfOneTimeRunsInsideTheWaitOfAnEarlierActionOfThatTime) {
    struct Applied {
        int id;
        Counts at;
        bool inside;
        bool operator==(const Applied&) const = default;
    };
    const auto run = [](bool posted) {
        Machine machine;
        std::vector<Applied> applied;
        bool waiting = false;
        const auto action = [&](int id) {
            return [&, id](Machine& m) {
                applied.push_back({id, m.now(), waiting});
                if (id != 1) return;
                const Counts end = m.now() + 5000;
                m.schedule(end, [](Machine&) {});
                waiting = true;
                m.wait_until([&] { return m.now() >= end; });
                waiting = false;
            };
        };
        if (posted) {
            machine.on_sync = [&, sent = false](Machine& m) mutable {
                if (sent || m.now() < 1000) return;
                sent = true;
                for (int id = 1; id <= 3; ++id) m.post_input(action(id));
            };
            machine.sync_period = 1000;
        } else {
            for (int id = 1; id <= 3; ++id) machine.schedule_input(1000, action(id));
        }
        machine.wait_until([&] { return machine.now() >= 10000; });
        return applied;
    };
    const std::vector<Applied> expected{{1, 1000, false}, {2, 1000, true}, {3, 1000, true}};
    EXPECT_EQ(run(false), expected);
    EXPECT_EQ(run(true), expected);
}

TEST(MachineClock, AWaitEndsOnlyAfterAllTheInputOfOneTime) {
    Machine machine;
    int applied = 0;
    for (int i = 0; i < 3; ++i) machine.schedule_input(1000, [&](Machine&) { ++applied; });
    machine.wait_until([&] { return applied > 0; });
    EXPECT_EQ(applied, 3);
}

TEST(MachineClock, SpeedScalesEveryCost) {
    Config fast;
    fast.speed = 2.0;
    Machine normal, doubled(fast);
    normal.spend(Cost::call, 100);
    doubled.spend(Cost::call, 100);
    EXPECT_EQ(normal.now(), 2 * doubled.now());
}

TEST(MachineClock, DeadlineRaisesAQuitRequest) {
    Config config;
    config.deadline = 5000;
    Machine machine(config);
    machine.wait_until([&] { return machine.quit_requested(); });
    EXPECT_EQ(machine.now(), 5000);
}

// A handler that waits lets other lines' interrupts in, not its own: the
// periods that pass meanwhile leave one request, delivered when it returns.
TEST(MachineInterrupts, AnInterruptNeverNestsInsideItsOwnHandler) {
    Machine machine;
    int depth = 0, deepest = 0, calls = 0, keyboard_inside = 0;
    machine.vector(interrupt::keyboard) = [&](Machine&) { keyboard_inside += depth; };
    machine.vector(interrupt::timer) = [&](Machine& m) {
        ++calls;
        deepest = std::max(deepest, ++depth);
        if (calls == 1) {
            const Counts end = m.now() + 5 * clock_tick_counts + 10;
            m.schedule(end - 20, [](Machine& mm) { keyboard_send_byte(mm, 0x1E); });
            m.schedule(end, [](Machine&) {});
            m.wait_until([&] { return m.now() >= end; });
        }
        --depth;
    };
    machine.wait_until([&] { return calls >= 2; });
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(keyboard_inside, 1);  // the keyboard's came in during the wait
    EXPECT_EQ(machine.now(), 6 * clock_tick_counts + 10);
    const Counts after = machine.now();
    machine.wait_until([&] { return calls >= 3; });
    EXPECT_EQ(machine.now(), 7 * clock_tick_counts);  // the timer's own rate goes on
    EXPECT_GT(machine.now(), after);
}

// A waiting loop charges the same costs on every pass, before and after its
// step; its idle form counts the ticks between in bulk. Whatever the pass
// costs and wherever the events fall, it ends at the same time with the same
// tick count as the loop that steps from event to event.
TEST(MachineIdle, IdleStepsEndWhereStepByStepEnds) {
    std::mt19937_64 random(1961);
    std::uniform_int_distribution<Counts> port_accesses(0, 1000);  // 20 counts each
    std::uniform_int_distribution<Counts> event_time(1, 1000 * timer_hz);
    struct Outcome {
        Counts now;
        std::uint32_t ticks;
        int passes;
    };
    const auto wait = [](Counts before, Counts after, Counts noise_at, Counts at, bool idle) {
        Machine machine;
        bool arrived = false;
        machine.schedule(noise_at, [](Machine&) {});
        machine.schedule(at, [&](Machine&) { arrived = true; });
        int passes = 0;
        for (;;) {
            machine.spend(Cost::port_io, before);
            if (idle) {
                machine.idle_step();
            } else {
                machine.step();
            }
            machine.spend(Cost::port_io, after);
            ++passes;
            if (arrived) break;
        }
        return Outcome{machine.now(), machine.dos.tick_count, passes};
    };
    for (int i = 0; i < 100; ++i) {
        const Counts before = port_accesses(random), after = i % 4 == 0 ? 0 : port_accesses(random);
        const Counts noise_at = event_time(random), at = event_time(random);
        SCOPED_TRACE(testing::Message() << "passes of " << before << " + " << after << " port accesses, events at "
                                        << noise_at << " and " << at);
        const Outcome bulk = wait(before, after, noise_at, at, true);
        const Outcome reference = wait(before, after, noise_at, at, false);
        EXPECT_EQ(bulk.now, reference.now);
        EXPECT_EQ(bulk.ticks, reference.ticks);
        if (before + after < 100) {
            EXPECT_LT(bulk.passes, 100);
        }
    }
}

TEST(MachineIdle, IdleUntilCountsTicksInBulkAcrossMidnight) {
    Config config;
    config.clock_start_hundredths = 23 * 360'000;
    Machine bulk(config), reference(config);
    reference.vector(interrupt::clock_tick) = [](Machine&) {};  // every tick runs a handler
    for (Machine* machine : {&bulk, &reference}) {
        bool arrived = false;
        int checks = 0;
        machine->schedule(3 * 3600 * timer_hz + 777, [&](Machine&) { arrived = true; });
        machine->idle_until([&] {
            ++checks;
            return arrived;
        });
        EXPECT_EQ(machine->now(), 3 * 3600 * timer_hz + 777);
        EXPECT_TRUE(machine->dos.midnight_passed);
        if (machine == &bulk) {
            EXPECT_LT(checks, 10);
        }
    }
    EXPECT_EQ(bulk.dos.tick_count, reference.dos.tick_count);
    // The next tick comes at the same time on both.
    for (Machine* machine : {&bulk, &reference}) {
        const auto ticks = machine->dos.tick_count;
        machine->wait_until([&] { return machine->dos.tick_count != ticks; });
    }
    EXPECT_EQ(bulk.now(), reference.now());
}

// A clock-tick handler that has work to do makes every tick run.
TEST(MachineIdle, ABusyClockTickHandlerRunsAtEveryTick) {
    Machine machine;
    bool timing = true;
    int ticks = 0;
    machine.vector(interrupt::clock_tick) = QuietHandler{[&](Machine&) { ticks += timing ? 1 : 0; }, [&] { return !timing; }};
    bool arrived = false;
    machine.schedule(100 * clock_tick_counts + 5, [&](Machine&) { arrived = true; });
    machine.idle_until([&] { return arrived; });
    EXPECT_EQ(ticks, 100);
}

}  // namespace
}  // namespace karomix::machine
