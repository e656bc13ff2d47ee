#include "process/startup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "context/system.h"
#include "devices/tones.h"
#include "game/game_state.h"
#include "process/entry.h"
#include "process/fatal.h"
#include "process/test_support/game_step.h"
#include "tests/support/screen_text.h"

namespace karomix {
namespace {

using testing::text_row;

struct GameStep {
    explicit GameStep(std::function<void(System&, GameState&)> step) { game_step_for_tests = std::move(step); }
    ~GameStep() { game_step_for_tests = nullptr; }
};

bool screen_is_blank(const machine::Display& display) {
    for (int row = 1; row <= machine::text_rows_text_mode; ++row) {
        if (!text_row(display, row).empty()) return false;
    }
    return true;
}

TEST(StartUp, SetsUpTheProcessForTheGameAndTheEndPutsItBack) {
    auto sys = make_headless_system();
    machine::Machine& m = sys->machine;
    m.display.cursor.row = 4;
    m.dos.standard_input.is_console = false;
    bool game_ran = false;
    GameStep step([&](System& system, GameState& state) {
        game_ran = true;
        EXPECT_EQ(state.level, 0);  // the game's record starts zeroed
        const ProcessRecord& record = system.process;
        EXPECT_TRUE(record.input_redirected);
        EXPECT_FALSE(record.output_redirected);
        EXPECT_TRUE(record.startup_break_checking);
        EXPECT_FALSE(system.machine.dos.break_checking);
        EXPECT_EQ(record.startup_display.cursor.row, 4);
        EXPECT_EQ(record.startup_display.mode, machine::VideoMode::text_80x25);
        EXPECT_NE(system.tones.block, nullptr);
        EXPECT_TRUE(system.keys.keyboard_interception_installed);
        EXPECT_TRUE(system.machine.vector(machine::interrupt::divide_error));
        EXPECT_TRUE(system.machine.vector(machine::interrupt::critical_error));
        EXPECT_TRUE(screen_is_blank(system.machine.display));
    });
    EXPECT_EQ(run_process(sys), 0);
    EXPECT_TRUE(game_ran);
    EXPECT_TRUE(m.dos.break_checking);
    EXPECT_EQ(sys->tones.block, nullptr);
    EXPECT_FALSE(sys->keys.keyboard_interception_installed);
    EXPECT_FALSE(m.vector(machine::interrupt::divide_error));
    EXPECT_FALSE(m.vector(machine::interrupt::critical_error));
    EXPECT_TRUE(screen_is_blank(m.display));
}

TEST(StartUp, FaultHandlersRaiseTheirNumberedErrors) {
    struct Case {
        std::uint8_t vector;
        std::uint8_t dos_code;
        std::string message;
    };
    const Case cases[] = {
        {machine::interrupt::divide_error, 0, "Division by zero"},
        {machine::interrupt::overflow, 0, "Overflow"},
        {machine::interrupt::critical_error, 0x02, "Disk not ready"},
        {machine::interrupt::critical_error, 0x00, "Permission denied"},
        {machine::interrupt::critical_error, 0x01, "Device unavailable"},
        {machine::interrupt::critical_error, 0x04, "Device I/O error"},  // CRC error
        {machine::interrupt::critical_error, 0x07, "Disk-media error"},
        {machine::interrupt::critical_error, 0x0A, "Device fault"},
        {machine::interrupt::critical_error, 0x0C, "Device I/O error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto sys = make_headless_system();
        sys->machine.dos.standard_output.is_console = false;
        GameStep step([&](System& system, GameState&) {
            system.machine.dos.critical_error_code = c.dos_code;
            system.machine.raise_interrupt(c.vector);
        });
        EXPECT_EQ(run_process(sys), 0);
        EXPECT_EQ(sys->machine.dos.standard_output.bytes.substr(0, 2 + c.message.size() + 4),
                  "\r\n" + c.message + " in ");
    }
}

TEST(StartUp, No87ValueIsWrittenToStandardOutput) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"PATH=/bin", "NO87=  No coprocessor here"}, "No coprocessor here\r\n"},
        {{"NO87=x", "NO87=second"}, "x\r\n"},
        {{"NO87="}, ""},
        {{"NO87=   "}, ""},
        {{"NO87X=y", "XNO87=y"}, ""},
    };
    for (const auto& [environment, output] : cases) {
        SCOPED_TRACE(output);
        machine::Config config;
        config.environment = environment;
        auto sys = make_headless_system(config);
        sys->machine.dos.standard_output.is_console = false;
        EXPECT_EQ(run_process(sys), 0);
        EXPECT_EQ(sys->machine.dos.standard_output.bytes, output);
    }
    // On the console it is written on the screen.
    machine::Config config;
    config.environment = {"NO87=off"};
    auto sys = make_headless_system(config);
    EXPECT_EQ(run_process(sys), 0);
    EXPECT_EQ(text_row(sys->machine.display, 1), "off");
}

TEST(ProcessEntry, HostQuitEndsWithoutPromptAndExitCodeZero) {
    auto sys = make_headless_system();
    GameStep step([](System& system, GameState&) {
        system.machine.wait_until([] { return false; });  // the game waits for input that never comes
    });
    EXPECT_EQ(run_process(sys), 0);
    EXPECT_EQ(sys->process.error_code, 0);
    EXPECT_TRUE(screen_is_blank(sys->machine.display));
    EXPECT_TRUE(sys->machine.dos.break_checking);
}

TEST(ProcessEntry, FatalErrorInTheGameGivesItsExitCode) {
    auto sys = make_headless_system();
    sys->machine.dos.standard_output.is_console = false;
    GameStep step([](System& system, GameState&) { low_level_fault(system, error::floating_point_not_loaded); });
    EXPECT_EQ(run_process(sys), 255);
}

// Puts `descriptor` in place of standard input for one detection.
machine::StandardStream detected_input(int descriptor) {
    const int saved = ::dup(0);
    ::dup2(descriptor, 0);
    auto sys = make_headless_system();
    detect_host_redirection(sys);
    ::dup2(saved, 0);
    ::close(saved);
    ::close(descriptor);
    return sys->machine.dos.standard_input;
}

TEST(HostRedirection, FilesAndPipesAreRedirectedTerminalsNullAndSocketsAreTheConsole) {
    char file_name[] = "/tmp/karomix_redirection_XXXXXX";
    const int file = ::mkstemp(file_name);
    ASSERT_GE(file, 0);
    ::unlink(file_name);
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);

    const machine::StandardStream from_file = detected_input(file);
    EXPECT_FALSE(from_file.is_console);
    EXPECT_TRUE(from_file.host_descriptor);
    EXPECT_FALSE(detected_input(pipe_ends[0]).is_console);
    EXPECT_TRUE(detected_input(::open("/dev/null", O_RDONLY)).is_console);
    EXPECT_TRUE(detected_input(sockets[0]).is_console);
    ::close(pipe_ends[1]);
    ::close(sockets[1]);
}

TEST(HostRedirection, ReportsAreCopiedToStandardErrorOnlyWhileOutputIsTheConsole) {
    std::fflush(stdout);
    const int saved = ::dup(1);
    auto detect_with_output = [&](int descriptor) {
        ::dup2(descriptor, 1);
        ::close(descriptor);
        auto sys = make_headless_system();
        detect_host_redirection(sys);
        ::dup2(saved, 1);
        return std::pair{sys->machine.dos.standard_output.is_console, sys->process.report_copy_descriptor};
    };
    char file_name[] = "/tmp/karomix_redirection_XXXXXX";
    const int file = ::mkstemp(file_name);
    ASSERT_GE(file, 0);
    ::unlink(file_name);
    const auto to_file = detect_with_output(file);
    const auto to_null = detect_with_output(::open("/dev/null", O_WRONLY));
    ::close(saved);
    EXPECT_EQ(to_file, std::pair(false, -1));
    EXPECT_EQ(to_null, std::pair(true, 2));
}

TEST(HostRedirection, InTheWindowHostFilesAndPipesStayTheConsole) {
    std::fflush(stdout);
    const int saved_input = ::dup(0), saved_output = ::dup(1);
    char file_name[] = "/tmp/karomix_redirection_XXXXXX";
    const int file = ::mkstemp(file_name);
    ASSERT_GE(file, 0);
    ::unlink(file_name);
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    ::dup2(pipe_ends[0], 0);
    ::dup2(file, 1);
    auto sys = make_headless_system();
    use_window_console(sys);
    ::dup2(saved_input, 0);
    ::dup2(saved_output, 1);
    for (int fd : {saved_input, saved_output, file, pipe_ends[0], pipe_ends[1]}) ::close(fd);
    EXPECT_TRUE(sys->machine.dos.standard_input.is_console);
    EXPECT_TRUE(sys->machine.dos.standard_output.is_console);
    EXPECT_EQ(sys->process.report_copy_descriptor, 2);
    // The game's start-up then sees no redirection, so the intro and the
    // reports go to the screen.
    start_up(sys);
    EXPECT_FALSE(sys->process.output_redirected);
    EXPECT_FALSE(sys->process.input_redirected);
}

}  // namespace
}  // namespace karomix
