#include "process/command.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "context/system.h"
#include "devices/tones.h"
#include "machine/keyboard_controller.h"
#include "console/text_output.h"
#include "machine/program_wait.h"
#include "process/fatal.h"
#include "process/startup.h"
#include "tests/support/screen_text.h"

namespace karomix {
namespace {

using testing::graphics_row;
using testing::text_row;

const std::string binary_dir = KAROMIX_BINARY_DIR;
const std::string bad_command = "Bad command or file name";

int exit_code_of(const std::function<void()>& end) {
    try {
        end();
    } catch (const ProcessExit& exit) {
        return exit.exit_code;
    }
    ADD_FAILURE() << "the process did not end";
    return -1;
}

void press_key_at(System& system, machine::Counts at) {
    system.machine.schedule(at, [](machine::Machine& m) {
        machine::keyboard_send_byte(m, 0x1E);
        machine::keyboard_send_byte(m, 0x9E);
    });
}

HeadlessSystem started_system(std::vector<std::string> environment = {}) {
    machine::Config config;
    config.environment = std::move(environment);
    auto sys = make_headless_system(config);
    start_up(sys);
    return sys;
}

TEST(CommandArgumentBlock, HoldsLengthSwitchCommandAndCarriageReturn) {
    EXPECT_EQ(command_argument_block("opening.com"), std::string("\x0E/C opening.com\r"));
    EXPECT_EQ(command_argument_block(""), std::string("\0\r", 2));
    const std::string longest(124, 'x');
    const std::string block = command_argument_block(longest);
    EXPECT_EQ(block.size(), 129u);
    EXPECT_EQ(static_cast<unsigned char>(block[0]), 127);
}

TEST(CommandInterpreterPath, FirstExactComspecEntryElseTheStandIn) {
    const std::string stand_in = binary_dir + "/karomix-command";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"PATH=/bin", "COMSPEC=/first", "COMSPEC=/second"}, "/first"},
        {{"COMSPEC=C:\\COMMAND.COM"}, "C:\\COMMAND.COM"},  // used unchanged
        {{"comspec=/lower", "ComSpec=/mixed", "COMSPEC =/blank"}, stand_in},
        {{}, stand_in},
    };
    for (const auto& [environment, path] : cases) {
        SCOPED_TRACE(path);
        machine::Config config;
        config.environment = environment;
        auto sys = make_headless_system(config);
        EXPECT_EQ(command_interpreter_path(sys), path);
    }
}

TEST(RunCommand, MissingProgramIsReportedByTheInterpreterAndTheGameGoesOn) {
    auto sys = started_system();
    sys->console.row = 3;
    sys->console.column = 1;
    run_command(sys, "no-such-program-here");
    EXPECT_EQ(text_row(sys->machine.display, 3), bad_command);
    EXPECT_EQ(text_row(sys->machine.display, 4), "");
    // The next text output continues where the interpreter left the cursor.
    EXPECT_EQ(sys->console.row, 4);
    EXPECT_EQ(sys->console.column, 1);
    // Taken back: tone queue, interception, break checking off.
    EXPECT_NE(sys->tones.block, nullptr);
    EXPECT_TRUE(sys->keys.keyboard_interception_installed);
    EXPECT_FALSE(sys->machine.dos.break_checking);
    EXPECT_TRUE(sys->machine.vector(machine::interrupt::divide_error));
}

TEST(RunCommand, CommandOutputAppearsOnTheGraphicsScreenInTheTextColour) {
    auto sys = started_system();
    machine::set_video_mode(sys->machine, machine::VideoMode::graphics_640x480);
    sys->console.text_colour = 10;
    sys->console.row = 20;
    sys->console.column = 5;
    run_command(sys, "no-such-program-here");
    EXPECT_EQ(graphics_row(sys->machine.display, 20, 10), "    " + bad_command);
    EXPECT_EQ(sys->console.row, 21);
    EXPECT_TRUE(sys->machine.display.cursor.hidden);
}

TEST(RunCommand, IntroOutputAppearsAndTheTextPositionFollowsIt) {
    auto sys = started_system();
    const machine::Counts start = sys->machine.now();
    run_command(sys, binary_dir + "/opening.com");
    std::string screen;
    for (int row = 1; row <= 25; ++row) screen += text_row(sys->machine.display, row) + "\n";
    EXPECT_NE(screen.find("K A R O M I X"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Q  stops the round"), std::string::npos) << screen;
    EXPECT_EQ(sys->console.row, sys->machine.display.cursor.row + 1);
    EXPECT_EQ(sys->console.column, 1);
    EXPECT_GT(sys->console.row, 10);
    // Headless, only the output's cost moves the clock: the intro's real pause does not.
    EXPECT_LT(sys->machine.now() - start, machine::timer_hz / 10);
}

// The intro's pause is the machine's to time: it asks through the wait
// descriptor and ends only when answered.
TEST(Intro, PausesThroughTheMachinesWait) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], machine::program_wait::descriptor);
    std::string wait_entry = std::string(machine::program_wait::environment_variable) + "=" +
                             std::to_string(machine::program_wait::descriptor);
    char* envp[] = {wait_entry.data(), nullptr};
    const std::string program = binary_dir + "/opening.com";
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);

    std::string request;
    pollfd ready{ends[0], POLLIN, 0};
    char c = 0;
    while (request.find('\n') == std::string::npos && ::poll(&ready, 1, 10'000) == 1 && ::read(ends[0], &c, 1) == 1) {
        request += c;
    }
    EXPECT_EQ(request, "400000\n");
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "ended before its wait was answered";
    ASSERT_EQ(::write(ends[0], "\n", 1), 1);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(ends[0]);
}

// The window's sync hook holds emulated time to real time.
void follow_real_time(System& system) {
    system.machine.on_sync = [](machine::Machine&) {};
}

TEST(RunCommand, WithTheWindowsSyncEmulatedTimeMovesWhileTheCommandRuns) {
    auto sys = started_system();
    follow_real_time(sys);
    const machine::Counts start = sys->machine.now();
    run_command(sys, binary_dir + "/opening.com");  // lingers 0.4 s
    EXPECT_GT(sys->machine.now() - start, machine::timer_hz / 5);
}

TEST(RunCommand, AReplayHoldsTheCommandUntilItsRecordedEndAndTheRecorderSeesTheEnd) {
    // With and without the window's sync: the recorded end decides, not the host.
    for (const bool window : {false, true}) {
        SCOPED_TRACE(window);
        auto sys = started_system();
        if (window) follow_real_time(sys);
        const machine::Counts end = sys->machine.now() + 3 * machine::timer_hz / 2;
        sys->machine.dos.command_ends = {end, end + machine::timer_hz};
        std::vector<machine::Counts> seen;
        sys->machine.on_command_end = [&seen](machine::Machine& m) { seen.push_back(m.now()); };
        run_command(sys, binary_dir + "/opening.com");  // lingers 0.4 s for real
        EXPECT_EQ(seen, std::vector<machine::Counts>{end});
        EXPECT_EQ(sys->machine.dos.command_ends.size(), 1u);  // the next command's end waits
        std::string screen;
        for (int row = 1; row <= 25; ++row) screen += text_row(sys->machine.display, row) + "\n";
        EXPECT_NE(screen.find("K A R O M I X"), std::string::npos) << screen;
    }
}

TEST(RunCommand, KeysTypedMeanwhileStayInTheBufferAndNoRequestsAreTaken) {
    auto sys = started_system();
    follow_real_time(sys);
    bool interception_while_running = true;
    sys->machine.schedule(sys->machine.now() + machine::timer_hz / 20, [&](machine::Machine& m) {
        interception_while_running = sys->keys.keyboard_interception_installed;
        machine::keyboard_send_byte(m, 0x1E);
        machine::keyboard_send_byte(m, 0x9E);
    });
    run_command(sys, binary_dir + "/opening.com");
    EXPECT_FALSE(interception_while_running);
    EXPECT_FALSE(sys->machine.bios_keyboard.empty());
    EXPECT_TRUE(sys->keys.keyboard_interception_installed);
}

TEST(RunCommand, RedirectedOutputOfTheCommandGoesToStandardOutput) {
    auto sys = started_system();
    sys->process.output_redirected = true;
    sys->machine.dos.standard_output.is_console = false;
    run_command(sys, "no-such-program-here");
    EXPECT_EQ(sys->machine.dos.standard_output.bytes, bad_command + "\r\n");
    EXPECT_EQ(text_row(sys->machine.display, 1), "");
}

TEST(RunCommand, LongestCommandIsRunAndOneMoreIsError5BeforeAnythingIsHandedBack) {
    auto sys = started_system();
    run_command(sys, std::string(124, 'x'));
    EXPECT_EQ(text_row(sys->machine.display, 1), bad_command);

    auto longer = started_system();
    longer->console.row = 10;
    bool checked = false;
    longer->machine.schedule(machine::timer_hz, [&](machine::Machine& m) {
        // At the key prompt: the interception and break state are still the running game's.
        EXPECT_TRUE(longer->keys.keyboard_interception_installed);
        EXPECT_FALSE(m.dos.break_checking);
        checked = true;
    });
    press_key_at(longer, machine::timer_hz + 1);
    const auto where = std::source_location::current();
    EXPECT_EQ(exit_code_of([&] { run_command(longer, std::string(125, 'x'), where); }), 0);
    EXPECT_TRUE(checked);
    EXPECT_EQ(text_row(longer->machine.display, 11),
              "Illegal function call in module KAROM161 at address " + error_place(where));
}

TEST(RunCommand, InterpreterThatCannotBeStartedIsError5) {
    const std::string cases[] = {
        "COMSPEC=/no/such/interpreter",
        "COMSPEC=" + binary_dir,                            // a folder
        "COMSPEC=" + std::string(KAROMIX_SOURCE_DIR) + "/README.md",  // not a program
    };
    for (const std::string& comspec : cases) {
        SCOPED_TRACE(comspec);
        auto sys = started_system({comspec});
        sys->process.input_redirected = true;  // no key wait
        const auto where = std::source_location::current();
        EXPECT_EQ(exit_code_of([&] { run_command(sys, "opening.com", where); }), 0);
        EXPECT_EQ(text_row(sys->machine.display, 2),
                  "Illegal function call in module KAROM161 at address " + error_place(where));
        // The machine was taken back before the report; the end put it back again.
        EXPECT_TRUE(sys->machine.dos.break_checking);
        EXPECT_EQ(sys->tones.block, nullptr);
    }
}

// Lowers the process's limit of open files to the descriptors already open.
class NoFreeFileHandle {
public:
    NoFreeFileHandle() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        const int lowest_free = ::dup(0);
        ::close(lowest_free);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(lowest_free);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    NoFreeFileHandle(const NoFreeFileHandle&) = delete;
    NoFreeFileHandle& operator=(const NoFreeFileHandle&) = delete;
    ~NoFreeFileHandle() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

// DOS reports "too many open files" (its error 4), which is not a lack of memory.
TEST(RunCommand, NoFreeFileHandleForTheCommandIsError5) {
    auto sys = started_system();
    sys->process.input_redirected = true;  // no key wait
    const auto where = std::source_location::current();
    int exit_code = -1;
    {
        const NoFreeFileHandle no_handle;
        exit_code = exit_code_of([&] { run_command(sys, binary_dir + "/opening.com", where); });
    }
    EXPECT_EQ(exit_code, 0);
    EXPECT_EQ(text_row(sys->machine.display, 2),
              "Illegal function call in module KAROM161 at address " + error_place(where));
}

// The block of an empty command is only its CR: the interpreter starts with no
// command, reads its input (empty here) and returns.
TEST(RunCommand, EmptyCommandRunsTheInterpreterWithNoCommand) {
    auto sys = started_system();
    sys->console.row = 5;
    sys->console.column = 1;
    run_command(sys, "");
    EXPECT_EQ(text_row(sys->machine.display, 5), ">");
    EXPECT_EQ(sys->console.row, 6);
    EXPECT_EQ(sys->console.column, 1);
    EXPECT_NE(sys->tones.block, nullptr);
}

// The interpreter's output scrolls the whole screen, so a line it ends on the
// bottom row leaves the cursor on the last row, below the scrolling area.
TEST(RunCommand, ACursorLeftOnTheLastRowGetsALineEndFirst) {
    struct Case {
        machine::VideoMode mode;
        int last_row;
    };
    const Case cases[] = {{machine::VideoMode::text_80x25, 25}, {machine::VideoMode::graphics_640x480, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last_row);
        auto sys = started_system();
        machine::set_video_mode(sys->machine, c.mode);
        sys->console.text_colour = 7;
        sys->console.row = c.last_row;
        sys->console.column = 1;
        run_command(sys, "no-such-program-here");
        // The line end scrolled the area once more, above the last row.
        EXPECT_EQ(sys->console.row, c.last_row - 1);
        EXPECT_EQ(sys->console.column, 1);
        const auto row_text = [&](int row) {
            return c.mode == machine::VideoMode::text_80x25 ? text_row(sys->machine.display, row)
                                                             : graphics_row(sys->machine.display, row, 7);
        };
        EXPECT_EQ(row_text(c.last_row - 2), bad_command);
        EXPECT_EQ(row_text(c.last_row - 1), "");
        print_text(sys, "next");
        EXPECT_EQ(row_text(c.last_row - 1), "next");
        EXPECT_EQ(row_text(c.last_row), "");
    }
}

TEST(RunCommand, HostQuitWhileTheCommandRunsEndsTheProcess) {
    machine::Config config;
    config.deadline = machine::timer_hz / 20;
    HeadlessSystem sys(config);
    start_up(sys);
    follow_real_time(sys);
    sys->machine.on_quit = [&](machine::Machine&) { end_on_quit(sys); };
    EXPECT_EQ(exit_code_of([&] { run_command(sys, binary_dir + "/opening.com"); }), 0);
    EXPECT_LT(sys->machine.now(), machine::timer_hz / 5);
    EXPECT_TRUE(sys->machine.dos.break_checking);
}

}  // namespace
}  // namespace karomix
