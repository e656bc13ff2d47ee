#include "machine/dos_exec.h"

#include <gtest/gtest.h>

#include <string>

#include "machine/machine.h"
#include "machine/program_wait.h"

namespace karomix::machine {
namespace {

// A shell script as the program, its output collected from redirected
// standard output.
std::string run_script(Machine& machine, const std::string& script) {
    machine.dos.standard_output.is_console = false;
    EXPECT_EQ(dos_execute(machine, {"/bin/sh", {"-c", script}}), 0);
    return machine.dos.standard_output.bytes;
}

// Asks the machine to wait `microseconds` through the descriptor it names.
std::string wait_script(long microseconds) {
    return "[ \"$" + std::string(program_wait::environment_variable) + "\" = " +
           std::to_string(program_wait::descriptor) + " ] && echo " + std::to_string(microseconds) + " >&3 && " +
           "read -r answer <&3 && echo waited";
}

TEST(ProgramWait, HeadlessAWaitEndsAtOnceWithTheClockStandingStill) {
    Machine machine;
    const Counts start = machine.now();
    // An hour: waited in real time this would never end within the test.
    EXPECT_EQ(run_script(machine, wait_script(3'600'000'000)), "waited\n");
    EXPECT_LT(machine.now() - start, timer_hz / 100);
}

TEST(ProgramWait, WithAClockThatRunsTheWaitLastsItsLengthInEmulatedTime) {
    Machine machine;
    machine.on_sync = [](Machine&) {};  // the window's hook, without the real-time hold
    const Counts start = machine.now();
    bool ran_meanwhile = false;
    machine.schedule(start + counts_from_microseconds(100'000), [&](Machine&) { ran_meanwhile = true; });
    EXPECT_EQ(run_script(machine, wait_script(200'000)), "waited\n");
    EXPECT_TRUE(ran_meanwhile);
    EXPECT_GE(machine.now() - start, counts_from_microseconds(200'000));
}

TEST(ProgramWait, TheProgramSeesTheMachinesDescriptorOnce) {
    Config config;
    config.environment = {"PATH=/usr/bin:/bin", std::string(program_wait::environment_variable) + "=9"};
    Machine machine(config);
    EXPECT_EQ(run_script(machine, "env | grep -c '^KAROMIX_WAIT_FD=3$'; env | grep -c KAROMIX_WAIT_FD"), "1\n1\n");
}

TEST(ProgramWait, AnUnreadableRequestEndsAtOnce) {
    Machine machine;
    machine.on_sync = [](Machine&) {};
    const Counts start = machine.now();
    EXPECT_EQ(run_script(machine, "echo soon >&3 && read -r answer <&3 && echo waited"), "waited\n");
    EXPECT_LT(machine.now() - start, timer_hz / 10);
}

TEST(CountsFromMicroseconds, IsExactForAnyLength) {
    EXPECT_EQ(counts_from_microseconds(1'000'000), timer_hz);
    EXPECT_EQ(counts_from_microseconds(400'000), 477'272);
    EXPECT_EQ(counts_from_microseconds(3'600'000'000), 3600 * timer_hz);
    EXPECT_EQ(counts_from_microseconds(1), 1);
}

}  // namespace
}  // namespace karomix::machine
