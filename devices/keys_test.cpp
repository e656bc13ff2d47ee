#include "devices/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context/system.h"
#include "machine/host_keys.h"
#include "process/fatal.h"

namespace karomix {
namespace {

using machine::HostKey;
using enum machine::HostKey;

void press(machine::Machine& m, HostKey key) {
    machine::host_key_down(m, key);
    machine::host_key_up(m, key);
}

void chord(machine::Machine& m, std::vector<HostKey> modifiers, HostKey key) {
    for (HostKey modifier : modifiers) machine::host_key_down(m, modifier);
    press(m, key);
    for (auto modifier = modifiers.rbegin(); modifier != modifiers.rend(); ++modifier) {
        machine::host_key_up(m, *modifier);
    }
}

void alt_keypad_code(machine::Machine& m, std::vector<HostKey> digits) {
    machine::host_key_down(m, lalt);
    for (HostKey digit : digits) press(m, digit);
    machine::host_key_up(m, lalt);
}

Text two(int scan) { return Text{'\0', static_cast<char>(scan)}; }

struct PollCase {
    std::string what;
    std::vector<HostKey> modifiers;
    HostKey key;
    Text result;
};

TEST(PollKey, TurnsTheNextKeyIntoItsResult) {
    const PollCase cases[] = {
        {"s", {}, s, "s"},
        {"Shift+s", {lshift}, s, "S"},
        {"Enter", {}, enter, "\r"},
        {"Esc", {}, esc, "\x1b"},
        {"Ctrl+c", {lctrl}, c, "\x03"},
        {"keypad Enter keeps its character", {}, kpenter, "\r"},
        {"Up", {}, up, two(72)},
        {"keypad Up", {}, kp8, two(72)},
        {"Ctrl+Left", {lctrl}, left, two(115)},
        {"Ctrl+PgUp", {lctrl}, pgup, two(132)},
        {"Ctrl+Print Screen", {lctrl}, printscreen, two(114)},
        {"F1", {}, f1, two(59)},
        {"Alt+F10", {lalt}, f10, two(113)},
        {"F11", {}, f11, two(133)},
        {"Alt+F12", {lalt}, f12, two(140)},
        {"Alt+q", {lalt}, q, two(16)},
        {"Alt+m", {lalt}, m, two(50)},
        {"Alt+=", {lalt}, equals, two(131)},
        {"Shift+Tab", {lshift}, tab, two(15)},
        {"Ctrl+2", {lctrl}, digit2, two(3)},
        {"Alt+Esc is dropped", {lalt}, esc, ""},
        {"Ctrl+Up is dropped", {lctrl}, up, ""},
        {"keypad 5 without Num Lock is dropped", {}, kp5, ""},
        {"Alt+Backspace is dropped", {lalt}, backspace, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto sys = make_headless_system();
        chord(sys->machine, c.modifiers, c.key);
        EXPECT_EQ(poll_key(sys), c.result);
        EXPECT_TRUE(sys->machine.bios_keyboard.empty());
        EXPECT_EQ(poll_key(sys), "");
    }
}

TEST(PollKey, OldKeyboardServicesGiveTheSameResultsWithoutTheExtendedKeys) {
    auto sys = make_headless_system();
    sys->machine.bios_keyboard.enhanced = false;
    press(sys->machine, f11);
    press(sys->machine, up);
    chord(sys->machine, {lalt}, esc);
    press(sys->machine, kpenter);
    EXPECT_EQ(poll_key(sys), two(72));  // F11 is not reported at all
    EXPECT_EQ(poll_key(sys), "\r");
    EXPECT_EQ(poll_key(sys), "");
}

TEST(PollKey, Character253IsConsumed) {
    auto sys = make_headless_system();
    alt_keypad_code(sys->machine, {kp2, kp5, kp3});
    alt_keypad_code(sys->machine, {kp2, kp5, kp2});
    EXPECT_EQ(poll_key(sys), "");
    EXPECT_EQ(poll_key(sys), "\xfc");
}

TEST(PollKey, SkipsTheBreakEntryAndTakesTheNextKey) {
    auto sys = make_headless_system();
    install_keyboard_interception(sys);  // Ctrl+Break goes through it to the BIOS
    press(sys->machine, a);
    chord(sys->machine, {lctrl}, pause);  // empties the buffer: a is lost
    press(sys->machine, b);
    EXPECT_EQ(poll_key(sys), "b");
    chord(sys->machine, {rctrl}, pause);
    EXPECT_EQ(poll_key(sys), "");
    EXPECT_TRUE(sys->machine.bios_keyboard.empty());
}

TEST(PollKey, RedirectedInputGivesOneByteAtATimeThenEndsTheProgram) {
    auto sys = make_headless_system();
    sys->process.input_redirected = true;
    sys->machine.dos.standard_input.is_console = false;
    sys->machine.dos.standard_input.bytes = std::string("q\0\xff", 3);
    press(sys->machine, z);  // the keyboard is not read
    EXPECT_EQ(poll_key(sys), "q");
    EXPECT_EQ(poll_key(sys), std::string(1, '\0'));
    EXPECT_EQ(poll_key(sys), "\xff");
    try {
        poll_key(sys);
        FAIL() << "poll_key returned at the end of the input";
    } catch (const ProcessExit& exit) {
        EXPECT_EQ(exit.exit_code, 0);
    }
    EXPECT_EQ(sys->process.error_code, 0);
}

TEST(ReadScanPort, GivesTheControllersLastByte) {
    auto sys = make_headless_system();
    install_keyboard_interception(sys);
    machine::host_key_down(sys->machine, q);
    EXPECT_EQ(read_scan_port(sys), 16);
    EXPECT_EQ(read_scan_port(sys), 16);  // reading changes nothing
    machine::host_key_up(sys->machine, q);
    EXPECT_EQ(read_scan_port(sys), 144);
    machine::host_key_down(sys->machine, up);
    EXPECT_EQ(read_scan_port(sys), 0x48);
    EXPECT_EQ(poll_key(sys), "q");  // the buffer filled as usual
}

// Ctrl+Num Lock, pressed now.
void pause_request(machine::Machine& m) { chord(m, {lctrl}, numlock); }

TEST(KeyRequests, CtrlNumLockFreezesInsideCheckKeyRequestsUntilAnotherKey) {
    auto sys = make_headless_system();
    install_keyboard_interception(sys);
    machine::Machine& m = sys->machine;
    pause_request(m);
    EXPECT_TRUE(sys->keys.pause_request.load());
    EXPECT_TRUE(m.bios_keyboard.empty());
    EXPECT_EQ(m.bios_keyboard.shift_flags & machine::shift_flag::num_lock, 0);  // consumed: no toggle

    const machine::Counts start = m.now();
    // Shift, Caps Lock, Alt and Insert do not end it; x does and never reaches the buffer.
    m.schedule(start + machine::timer_hz, [](machine::Machine& mm) { press(mm, lshift); });
    m.schedule(start + 2 * machine::timer_hz, [](machine::Machine& mm) { press(mm, capslock); });
    m.schedule(start + 3 * machine::timer_hz, [](machine::Machine& mm) { press(mm, lalt); });
    m.schedule(start + 4 * machine::timer_hz, [](machine::Machine& mm) { press(mm, ins); });
    m.schedule(start + 5 * machine::timer_hz, [](machine::Machine& mm) { pause_request(mm); });
    bool paused_meanwhile = false;
    m.schedule(start + 5 * machine::timer_hz + 1, [&](machine::Machine& mm) { paused_meanwhile = mm.paused(); });
    m.schedule(start + 6 * machine::timer_hz, [](machine::Machine& mm) { press(mm, x); });
    EXPECT_FALSE(m.paused());
    check_key_requests(sys);
    EXPECT_TRUE(paused_meanwhile);  // the host's window says so in its title
    EXPECT_FALSE(m.paused());
    EXPECT_GE(m.now(), start + 6 * machine::timer_hz);
    EXPECT_LT(m.now(), start + 6 * machine::timer_hz + machine::timer_hz / 100);
    EXPECT_FALSE(sys->keys.paused.load());
    EXPECT_FALSE(sys->keys.pause_request.load());
    EXPECT_EQ(m.bios_keyboard.shift_flags & (machine::shift_flag::caps_lock | machine::shift_flag::insert), 0);
    EXPECT_EQ(poll_key(sys), "");

    // Afterwards keys reach the buffer again, and a call with nothing pending returns at once.
    press(m, y);
    const machine::Counts before = m.now();
    check_key_requests(sys);
    EXPECT_LT(m.now() - before, machine::timer_hz / 1000);
    EXPECT_EQ(poll_key(sys), "y");
}

TEST(KeyRequests, CtrlAltNumLockRecordsNothingButIsConsumed) {
    auto sys = make_headless_system();
    install_keyboard_interception(sys);
    chord(sys->machine, {lctrl, lalt}, numlock);
    EXPECT_FALSE(sys->keys.pause_request.load());
    EXPECT_EQ(sys->machine.bios_keyboard.shift_flags2 & machine::shift_flag2::hold, 0);
}

TEST(KeyRequests, CtrlPrintScreenTogglesThePrinterEcho) {
    auto sys = make_headless_system();
    install_keyboard_interception(sys);
    chord(sys->machine, {lctrl}, printscreen);
    EXPECT_FALSE(sys->console.printer_echo);  // taken only at a check point
    check_key_requests(sys);
    EXPECT_TRUE(sys->console.printer_echo);
    EXPECT_EQ(poll_key(sys), two(114));  // the key still went on to the BIOS
    chord(sys->machine, {rctrl}, kpstar);
    check_key_requests(sys);
    EXPECT_FALSE(sys->console.printer_echo);
    check_key_requests(sys);
    EXPECT_FALSE(sys->console.printer_echo);
    press(sys->machine, printscreen);
    check_key_requests(sys);
    EXPECT_FALSE(sys->console.printer_echo);
}

TEST(KeyboardInterception, RemovePutsTheSavedHandlerBack) {
    auto sys = make_headless_system();
    remove_keyboard_interception(sys);  // not installed: nothing changes
    press(sys->machine, a);
    EXPECT_EQ(poll_key(sys), "a");

    int earlier = 0;
    sys->machine.vector(machine::interrupt::keyboard) = [&](machine::Machine& m) {
        ++earlier;
        machine::bios_keyboard_interrupt(m);
    };
    install_keyboard_interception(sys);
    install_keyboard_interception(sys);  // a second install does not chain to itself
    pause_request(sys->machine);
    EXPECT_TRUE(sys->keys.pause_request.exchange(false));
    EXPECT_EQ(earlier, 3);  // Ctrl down, Num Lock's release and Ctrl up went on; its press did not
    remove_keyboard_interception(sys);
    EXPECT_FALSE(sys->keys.keyboard_interception_installed);
    chord(sys->machine, {lctrl}, printscreen);
    EXPECT_FALSE(sys->keys.printer_echo_request.load());
    EXPECT_EQ(earlier, 3 + 6);
}

}  // namespace
}  // namespace karomix
