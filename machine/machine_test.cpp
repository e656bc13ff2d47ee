#include "machine/machine.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace karomix::machine
