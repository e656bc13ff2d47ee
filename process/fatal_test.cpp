#include "process/fatal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "context/system.h"
#include "devices/tones.h"
#include "machine/keyboard_controller.h"
#include "tests/support/screen_text.h"

namespace karomix {
namespace {

using testing::graphics_row;
using testing::text_row;

constexpr machine::Counts busy_pause_counts = 200 * 1000 / 8;  // 1/8 count an iteration

// The 'a' key pressed and released at emulated time `at`.
void press_key_at(System& system, machine::Counts at) {
    system.machine.schedule(at, [](machine::Machine& m) {
        machine::keyboard_send_byte(m, 0x1E);
        machine::keyboard_send_byte(m, 0x9E);
    });
}

int exit_code_of(const std::function<void()>& end) {
    try {
        end();
    } catch (const ProcessExit& exit) {
        return exit.exit_code;
    }
    ADD_FAILURE() << "the process did not end";
    return -1;
}

std::string report_line(const std::string& message, const std::source_location& where) {
    return message + " in module KAROM161 at address " + error_place(where);
}

void redirect_output(System& system) {
    system.process.output_redirected = true;
    system.machine.dos.standard_output.is_console = false;
}

TEST(FatalError, ReportAndKeyPromptOnTheTextScreen) {
    auto sys = make_headless_system();
    sys->console.row = 5;
    sys->console.column = 1;
    machine::bios_keyboard_store(sys->machine, 0x1E61);  // typed before the error: discarded
    press_key_at(sys, machine::timer_hz / 2);
    const auto where = std::source_location::current();
    EXPECT_EQ(exit_code_of([&] { fatal_error(sys, error::illegal_function_call, where); }), 0);

    const machine::Display& display = sys->machine.display;
    EXPECT_EQ(text_row(display, 5), "");
    EXPECT_EQ(text_row(display, 6), report_line("Illegal function call", where));
    EXPECT_EQ(text_row(display, 7), "");
    EXPECT_EQ(text_row(display, 8), "Hit any key to return to system");
    EXPECT_EQ(display.cursor.row, 8);  // the line end after the key
    // Ended by the key, not by the headless deadline.
    EXPECT_GE(sys->machine.now(), machine::timer_hz / 2);
    EXPECT_LT(sys->machine.now(), machine::timer_hz);
    EXPECT_TRUE(sys->machine.bios_keyboard.empty());
}

TEST(FatalError, KeyPromptDiscardsKeysTypedBeforeItsBusyPause) {
    auto sys = make_headless_system();
    // Keys come in steadily from the start; only one after the busy pause ends the wait.
    for (machine::Counts at = 0; at < 2 * busy_pause_counts; at += 4000) press_key_at(sys, at);
    EXPECT_EQ(exit_code_of([&] { fatal_error(sys, error::file_not_found); }), 0);
    EXPECT_GE(sys->machine.now(), busy_pause_counts);
    EXPECT_LT(sys->machine.now(), 2 * busy_pause_counts);
}

TEST(FatalError, KeyPromptAlsoEndsOnAHostQuitRequest) {
    auto sys = make_headless_system();
    sys->machine.on_quit = [&](machine::Machine&) { end_on_quit(sys); };
    sys->process.screen_used = true;
    machine::set_video_mode(sys->machine, machine::VideoMode::graphics_640x480);
    EXPECT_EQ(exit_code_of([&] { fatal_error(sys, error::illegal_function_call); }), 0);
    EXPECT_GE(sys->machine.now(), 3600 * machine::timer_hz);  // the headless deadline asked to quit
    // The rest of the end sequence still ran.
    EXPECT_EQ(sys->machine.display.mode, machine::VideoMode::text_80x25);
}

TEST(FatalError, ReportOnTheGraphicsScreenInTheTextColourUntilTheKey) {
    auto sys = make_headless_system();
    sys->process.screen_used = true;
    machine::set_video_mode(sys->machine, machine::VideoMode::graphics_640x480);
    sys->console.text_colour = 14;
    sys->console.row = 28;
    sys->console.column = 1;
    std::vector<std::string> rows;
    machine::VideoMode mode_at_key{};
    sys->machine.schedule(machine::timer_hz, [&](machine::Machine& m) {
        mode_at_key = m.display.mode;
        for (int row = 27; row <= 30; ++row) rows.push_back(graphics_row(m.display, row, 14));
    });
    press_key_at(sys, machine::timer_hz + 1);
    const auto where = std::source_location::current();
    EXPECT_EQ(exit_code_of([&] { fatal_error(sys, error::illegal_function_call, where); }), 0);

    EXPECT_EQ(mode_at_key, machine::VideoMode::graphics_640x480);
    // Started on row 28: the prompt on row 31 scrolled the screen up by one row.
    const std::vector<std::string> expected = {"", report_line("Illegal function call", where), "",
                                               "Hit any key to return to system"};
    EXPECT_EQ(rows, expected);
    // The start-up text mode comes back only after the key.
    EXPECT_EQ(sys->machine.display.mode, machine::VideoMode::text_80x25);
}

TEST(FatalError, RedirectedOutputGetsTheReportAndNoKeyWait) {
    auto sys = make_headless_system();
    redirect_output(sys);
    const auto where = std::source_location::current();
    EXPECT_EQ(exit_code_of([&] { fatal_error(sys, error::file_not_found, where); }), 0);
    EXPECT_EQ(sys->machine.dos.standard_output.bytes, "\r\n" + report_line("File not found", where) + "\r\n");
    EXPECT_LT(sys->machine.now(), machine::timer_hz / 10);
    EXPECT_EQ(text_row(sys->machine.display, 1), "");
}

TEST(FatalError, RedirectedInputAloneSkipsTheKeyWait) {
    auto sys = make_headless_system();
    sys->process.input_redirected = true;
    EXPECT_EQ(exit_code_of([&] { fatal_error(sys, error::overflow); }), 0);
    EXPECT_LT(sys->machine.now(), machine::timer_hz / 10);
    EXPECT_EQ(text_row(sys->machine.display, 2).substr(0, 8), "Overflow");
    EXPECT_EQ(text_row(sys->machine.display, 3), "");
}

TEST(FatalError, StartUpFailureWritesTheMessageOnlyWithoutPrompt) {
    auto sys = make_headless_system();
    EXPECT_EQ(exit_code_of([&] { fatal_error(sys, error::initialization_failed); }), 0);
    EXPECT_EQ(text_row(sys->machine.display, 2), "Error during run-time initialization");
    EXPECT_EQ(text_row(sys->machine.display, 3), "");
    EXPECT_LT(sys->machine.now(), machine::timer_hz / 10);
}

TEST(FatalError, LowLevelFaultsUseTheirOwnFormAndExitCode255) {
    auto sys = make_headless_system();
    redirect_output(sys);
    EXPECT_EQ(exit_code_of([&] { low_level_fault(sys, error::floating_point_not_loaded); }), 255);
    EXPECT_EQ(sys->machine.dos.standard_output.bytes, "\r\nrun-time error R6002\r\n- floating point not loaded\r\n");

    // Raised as a numbered error, a class 9Ah code takes the same path.
    auto other = make_headless_system();
    EXPECT_EQ(exit_code_of([&] { fatal_error(other, error::integer_divide_fault); }), 255);
    EXPECT_EQ(text_row(other->machine.display, 2), "run-time error R6003");
    EXPECT_EQ(text_row(other->machine.display, 3), "- integer divide by 0");
    EXPECT_LT(other->machine.now(), machine::timer_hz / 10);
}

TEST(ErrorMessage, LooksUpTheTableByExactCode) {
    const std::pair<ErrorCode, std::string_view> cases[] = {
        {0x1005, "Illegal function call"},
        {0x0035, "File not found"},  // class 0 reads as class 10h
        {0x104B, "Path/File access error"},
        {0x1002, "Unprintable error"},  // no entry
        {0x8007, "Hit any key to return to system"},
        {0x9804, "Far heap corrupt"},
        {0x9A00, "R6000\r\n- stack overflow\r\n"},
        {0x9A0C, "R6012\r\n- illegal near pointer use\r\n"},
        {0x9A0E, "R6014\r\n- control-BREAK encountered\r\n"},
        {0x9A0F, "R6015\r\n- unexpected interrupt\r\n"},
    };
    for (const auto& [code, text] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(error_message(code), text);
    }
}

std::string place_of(const std::source_location& where = std::source_location::current()) {
    return error_place(where);
}

TEST(ErrorPlace, TwoCallSitesDifferAndOneSiteStaysTheSame) {
    std::vector<std::string> same_site;
    for (int i = 0; i < 2; ++i) same_site.push_back(place_of());
    EXPECT_EQ(same_site[0], same_site[1]);
    const std::string first = place_of();
    const std::string second = place_of();
    const std::string third = place_of();
    EXPECT_NE(first, second);
    EXPECT_NE(first, third);
    EXPECT_NE(second, third);
    // The column counts for nothing (compilers count it differently), so one
    // line is one place.
    const std::string left = place_of(), right = place_of();
    EXPECT_EQ(left, right);
    EXPECT_EQ(first.size(), 9u);
    EXPECT_EQ(first[4], ':');
    EXPECT_EQ(first.find_first_not_of("0123456789ABCDEF:"), std::string::npos);
}

TEST(EndProgram, NeverPromptsAndExitsWithZero) {
    auto sys = make_headless_system();
    sys->process.error_code = error::overflow;  // left from nothing: end_program clears it
    EXPECT_EQ(exit_code_of([&] { end_program(sys); }), 0);
    EXPECT_EQ(sys->process.error_code, 0);
    EXPECT_EQ(text_row(sys->machine.display, 1), "");
    EXPECT_EQ(text_row(sys->machine.display, 2), "");
    EXPECT_LT(sys->machine.now(), machine::timer_hz / 10);
}

TEST(EndOnBreak, WritesBreakAtTheCursorThenPrompts) {
    auto sys = make_headless_system();
    sys->machine.display.cells[2 * machine::text_columns + 8].character = 'x';  // a typed character before it
    sys->console.row = 3;
    sys->console.column = 10;
    machine::bios_keyboard_store(sys->machine, 0x1E61);  // typed ahead: discarded
    press_key_at(sys, machine::timer_hz / 4);
    EXPECT_EQ(exit_code_of([&] { end_on_break(sys); }), 0);
    EXPECT_EQ(text_row(sys->machine.display, 3), "        x*Break*");
    EXPECT_EQ(text_row(sys->machine.display, 4), "Hit any key to return to system");
    EXPECT_GE(sys->machine.now(), machine::timer_hz / 4);
}

TEST(EndSequence, PutsBackWhatStartUpChangedInItsOrder) {
    auto sys = make_headless_system();
    machine::Machine& m = sys->machine;
    ProcessRecord& record = sys->process;
    std::vector<std::string> order;
    record.break_checking_saved = true;
    record.startup_break_checking = true;
    m.dos.break_checking = false;
    record.handlers_saved = true;
    record.saved_divide_error = [&](machine::Machine&) { order.push_back("divide"); };
    m.vector(machine::interrupt::divide_error) = [](machine::Machine&) {};
    record.screen_used = true;
    record.startup_display.cursor.row = 7;
    machine::set_video_mode(m, machine::VideoMode::graphics_640x480);
    ASSERT_TRUE(allocate_tone_queue(sys));
    sys->keys.keyboard_interception_installed = true;
    // At the key prompt nothing has been put back yet but the tones.
    m.schedule(machine::timer_hz, [&](machine::Machine& machine) {
        EXPECT_EQ(sys->tones.block, nullptr);
        EXPECT_EQ(machine.display.mode, machine::VideoMode::graphics_640x480);
        EXPECT_TRUE(sys->keys.keyboard_interception_installed);
        EXPECT_FALSE(machine.dos.break_checking);
        order.push_back("prompt");
    });
    press_key_at(sys, machine::timer_hz + 1);
    EXPECT_EQ(exit_code_of([&] { fatal_error(sys, error::device_fault); }), 0);
    EXPECT_EQ(m.display.mode, machine::VideoMode::text_80x25);
    EXPECT_EQ(m.display.cursor.row, 7);
    EXPECT_FALSE(sys->keys.keyboard_interception_installed);
    EXPECT_TRUE(m.dos.break_checking);
    m.raise_interrupt(machine::interrupt::divide_error);
    EXPECT_EQ(order, (std::vector<std::string>{"prompt", "divide"}));
}

TEST(EndSequence, AnErrorWhileEndingDoesNotLoopAndTheSequenceGoesOn) {
    auto sys = make_headless_system();
    machine::Machine& m = sys->machine;
    sys->process.break_checking_saved = true;
    m.dos.break_checking = false;
    int raised = 0;
    // A key at the prompt runs a handler that fails in its turn.
    m.vector(machine::interrupt::keyboard) = [&](machine::Machine&) {
        ++raised;
        fatal_error(sys, error::device_io_error);
    };
    press_key_at(sys, machine::timer_hz / 2);
    EXPECT_EQ(exit_code_of([&] { fatal_error(sys, error::overflow); }), 0);
    EXPECT_EQ(raised, 1);
    EXPECT_TRUE(m.dos.break_checking);
    EXPECT_EQ(sys->process.error_code, error::overflow);
    int reports = 0;
    for (int row = 1; row <= 25; ++row) reports += text_row(m.display, row).rfind("Overflow", 0) == 0;
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(text_row(m.display, 5), "");  // no second report after the prompt
}

TEST(HostCopy, ConsoleReportsAreCopiedAsPlainLines) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto read_all = [&] {
        ::close(fds[1]);
        std::string text;
        char buffer[256];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
        ::close(fds[0]);
        return text;
    };
    auto sys = make_headless_system();
    sys->process.report_copy_descriptor = fds[1];
    sys->process.input_redirected = true;  // no key wait
    const auto where = std::source_location::current();
    exit_code_of([&] { fatal_error(sys, error::illegal_function_call, where); });
    EXPECT_EQ(read_all(), report_line("Illegal function call", where) + "\n");

    ASSERT_EQ(::pipe(fds), 0);
    auto broken = make_headless_system();
    broken->process.report_copy_descriptor = fds[1];
    broken->process.input_redirected = true;
    exit_code_of([&] { end_on_break(broken); });
    EXPECT_EQ(read_all(), "*Break*\n");

    // Redirected output already holds the report: no copy.
    ASSERT_EQ(::pipe(fds), 0);
    auto redirected = make_headless_system();
    redirected->process.report_copy_descriptor = fds[1];
    redirect_output(redirected);
    exit_code_of([&] { fatal_error(redirected, error::overflow); });
    EXPECT_EQ(read_all(), "");
}

}  // namespace
}  // namespace karomix
