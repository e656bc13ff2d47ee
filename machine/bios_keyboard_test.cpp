#include "machine/bios_keyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/host_keys.h"
#include "machine/machine.h"

namespace karomix::machine {
namespace {

using enum HostKey;

void press(Machine& machine, HostKey key) {
    host_key_down(machine, key);
    host_key_up(machine, key);
}

// Presses `key` while the modifiers are held, in order.
void chord(Machine& machine, std::vector<HostKey> modifiers, HostKey key) {
    for (HostKey m : modifiers) host_key_down(machine, m);
    press(machine, key);
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) host_key_up(machine, *m);
}

std::vector<std::uint16_t> read_all(Machine& machine, bool extended) {
    std::vector<std::uint16_t> words;
    std::uint16_t word = 0;
    while (bios_key_waiting(machine, extended, &word)) {
        EXPECT_EQ(bios_read_key(machine, extended), word);
        words.push_back(word);
    }
    return words;
}

struct TranslationCase {
    std::string what;
    std::vector<HostKey> modifiers;
    HostKey key;
    std::vector<std::uint16_t> extended;  // functions 10h/11h
    std::vector<std::uint16_t> old;       // functions 00h/01h
};

TEST(BiosKeyboard, TranslatesKeysToKeyWords) {
    const TranslationCase cases[] = {
        {"a", {}, a, {0x1E61}, {0x1E61}},
        {"Shift+a", {lshift}, a, {0x1E41}, {0x1E41}},
        {"right Shift+a", {rshift}, a, {0x1E41}, {0x1E41}},
        {"Ctrl+a", {lctrl}, a, {0x1E01}, {0x1E01}},
        {"Alt+a", {lalt}, a, {0x1E00}, {0x1E00}},
        {"right Alt+q", {ralt}, q, {0x1000}, {0x1000}},
        {"Ctrl+Alt+a takes the Alt form", {lctrl, lalt}, a, {0x1E00}, {0x1E00}},
        {"1", {}, digit1, {0x0231}, {0x0231}},
        {"Shift+2", {lshift}, digit2, {0x0340}, {0x0340}},
        {"Ctrl+2 is the NUL character", {lctrl}, digit2, {0x0300}, {0x0300}},
        {"Ctrl+1 gives nothing", {lctrl}, digit1, {}, {}},
        {"Alt+1", {lalt}, digit1, {0x7800}, {0x7800}},
        {"Alt+=", {lalt}, equals, {0x8300}, {0x8300}},
        {"Enter", {}, enter, {0x1C0D}, {0x1C0D}},
        {"Ctrl+Enter", {lctrl}, enter, {0x1C0A}, {0x1C0A}},
        {"Esc", {}, esc, {0x011B}, {0x011B}},
        {"Alt+Esc only for the extended service", {lalt}, esc, {0x0100}, {}},
        {"Backspace", {}, backspace, {0x0E08}, {0x0E08}},
        {"Tab", {}, tab, {0x0F09}, {0x0F09}},
        {"Shift+Tab", {lshift}, tab, {0x0F00}, {0x0F00}},
        {"Ctrl+Tab only extended", {lctrl}, tab, {0x9400}, {}},
        {"Space", {}, space, {0x3920}, {0x3920}},
        {"F1", {}, f1, {0x3B00}, {0x3B00}},
        {"Shift+F1", {lshift}, f1, {0x5400}, {0x5400}},
        {"Ctrl+F10", {rctrl}, f10, {0x6700}, {0x6700}},
        {"Alt+F10", {lalt}, f10, {0x7100}, {0x7100}},
        {"F11 only extended", {}, f11, {0x8500}, {}},
        {"Alt+F12 only extended", {lalt}, f12, {0x8C00}, {}},
        {"grey Up", {}, up, {0x48E0}, {0x4800}},
        {"Shift+grey Up", {lshift}, up, {0x48E0}, {0x4800}},
        {"Ctrl+grey Left", {lctrl}, left, {0x73E0}, {0x7300}},
        {"Ctrl+grey Up only extended", {lctrl}, up, {0x8DE0}, {}},
        {"Alt+grey Home only extended", {lalt}, home, {0x9700}, {}},
        {"grey Del", {}, del, {0x53E0}, {0x5300}},
        {"keypad 8 without Num Lock", {}, kp8, {0x4800}, {0x4800}},
        {"Shift+keypad 8 gives the digit", {lshift}, kp8, {0x4838}, {0x4838}},
        {"Ctrl+keypad 4", {lctrl}, kp4, {0x7300}, {0x7300}},
        {"keypad 5 without Num Lock only extended", {}, kp5, {0x4C00}, {}},
        {"keypad *", {}, kpstar, {0x372A}, {0x372A}},
        {"keypad -", {}, kpminus, {0x4A2D}, {0x4A2D}},
        {"keypad Enter", {}, kpenter, {0xE00D}, {0x1C0D}},
        {"keypad /", {}, kpslash, {0xE02F}, {0x352F}},
        {"Ctrl+Print Screen", {lctrl}, printscreen, {0x7200}, {0x7200}},
        {"Print Screen alone stores nothing", {}, printscreen, {}, {}},
        {"Shift+[", {lshift}, lbracket, {0x1A7B}, {0x1A7B}},
        {"Ctrl+\\", {lctrl}, backslash, {0x2B1C}, {0x2B1C}},
        {"Shift+'", {lshift}, apostrophe, {0x2822}, {0x2822}},
        {"Alt+; only extended", {lalt}, semicolon, {0x2700}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool extended : {true, false}) {
            Machine machine;
            chord(machine, c.modifiers, c.key);
            EXPECT_EQ(read_all(machine, extended), extended ? c.extended : c.old) << "extended " << extended;
        }
    }
}

TEST(BiosKeyboard, LockKeysToggleOncePerPress) {
    Machine machine;
    const BiosKeyboard& keyboard = machine.bios_keyboard;
    host_key_down(machine, capslock);
    host_key_down(machine, capslock);  // typematic repeat
    EXPECT_EQ(keyboard.shift_flags & shift_flag::caps_lock, shift_flag::caps_lock);
    EXPECT_EQ(keyboard.shift_flags2 & shift_flag2::caps_lock_held, shift_flag2::caps_lock_held);
    host_key_up(machine, capslock);
    EXPECT_EQ(keyboard.shift_flags2 & shift_flag2::caps_lock_held, 0);
    press(machine, a);
    chord(machine, {lshift}, a);
    press(machine, digit1);  // Caps Lock leaves digits alone
    EXPECT_EQ(read_all(machine, true), (std::vector<std::uint16_t>{0x1E41, 0x1E61, 0x0231}));

    press(machine, capslock);
    EXPECT_EQ(keyboard.shift_flags & shift_flag::caps_lock, 0);

    press(machine, numlock);
    EXPECT_EQ(keyboard.shift_flags & shift_flag::num_lock, shift_flag::num_lock);
    press(machine, kp8);
    chord(machine, {lshift}, kp8);
    press(machine, kp0);       // a digit now, not Insert
    press(machine, kpperiod);
    press(machine, up);        // the grey keys do not care
    EXPECT_EQ(read_all(machine, true), (std::vector<std::uint16_t>{0x4838, 0x4800, 0x5230, 0x532E, 0x48E0}));
    EXPECT_EQ(keyboard.shift_flags & shift_flag::insert, 0);

    press(machine, scrolllock);
    EXPECT_EQ(keyboard.shift_flags & shift_flag::scroll_lock, shift_flag::scroll_lock);
}

TEST(BiosKeyboard, InsertTogglesItsStateAndIsAKey) {
    Machine machine;
    press(machine, ins);
    EXPECT_EQ(machine.bios_keyboard.shift_flags & shift_flag::insert, shift_flag::insert);
    press(machine, kp0);  // Num Lock off: the keypad's Ins
    EXPECT_EQ(machine.bios_keyboard.shift_flags & shift_flag::insert, 0);
    EXPECT_EQ(read_all(machine, true), (std::vector<std::uint16_t>{0x52E0, 0x5200}));
}

TEST(BiosKeyboard, ShiftFlagsFollowTheModifiers) {
    Machine machine;
    const BiosKeyboard& keyboard = machine.bios_keyboard;
    struct Step {
        bool down;
        HostKey key;
        std::uint8_t flags;
    };
    const Step steps[] = {
        {true, lshift, shift_flag::left_shift},
        {true, rshift, shift_flag::left_shift | shift_flag::right_shift},
        {false, lshift, shift_flag::right_shift},
        {false, rshift, 0},
        {true, lctrl, shift_flag::ctrl},
        {true, rctrl, shift_flag::ctrl},
        {false, lctrl, shift_flag::ctrl},  // the right one is still down
        {false, rctrl, 0},
        {true, ralt, shift_flag::alt},
        {false, ralt, 0},
        {true, up, 0},  // grey keys send no fake Shift that would count
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(host_key_name(step.key));
        if (step.down) host_key_down(machine, step.key);
        else host_key_up(machine, step.key);
        EXPECT_EQ(keyboard.shift_flags, step.flags);
    }
    host_key_down(machine, printscreen);  // wrapped in E0 2A, a Shift the BIOS ignores
    EXPECT_EQ(keyboard.shift_flags, 0);
}

TEST(BiosKeyboard, AltWithKeypadDigitsTypesTheCodeWhenAltIsReleased) {
    Machine machine;
    host_key_down(machine, lalt);
    press(machine, kp6);
    press(machine, kp5);
    EXPECT_TRUE(machine.bios_keyboard.empty());
    host_key_up(machine, lalt);
    host_key_down(machine, lalt);
    for (HostKey digit : {kp2, kp5, kp3}) press(machine, digit);
    host_key_up(machine, lalt);
    // Only the last three digits count: the code is kept in one byte.
    host_key_down(machine, lalt);
    for (HostKey digit : {kp1, kp0, kp0, kp0}) press(machine, digit);
    host_key_up(machine, lalt);
    // Alt pressed and released alone types nothing.
    press(machine, lalt);
    EXPECT_EQ(read_all(machine, true), (std::vector<std::uint16_t>{0x0041, 0x00FD, 0x00E8}));
}

TEST(BiosKeyboard, CtrlBreakEmptiesTheBufferAndLeavesTheBreakEntry) {
    Machine machine;
    press(machine, a);
    press(machine, b);
    chord(machine, {lctrl}, pause);
    EXPECT_EQ(read_all(machine, true), (std::vector<std::uint16_t>{0x0000}));
    // Ctrl+Scroll Lock is Break too.
    press(machine, c);
    chord(machine, {rctrl}, scrolllock);
    EXPECT_EQ(read_all(machine, false), (std::vector<std::uint16_t>{0x0000}));
    EXPECT_EQ(machine.bios_keyboard.shift_flags & shift_flag::scroll_lock, 0);
}

TEST(BiosKeyboard, FullBufferBeepsAndKeepsFifteenKeys) {
    Machine machine;
    for (int i = 0; i < 15; ++i) press(machine, a);
    EXPECT_TRUE(machine.speaker.changes.empty());
    const Counts before = machine.now();
    press(machine, b);
    ASSERT_FALSE(machine.speaker.changes.empty());
    EXPECT_TRUE(machine.speaker.changes.front().on);
    EXPECT_GE(machine.speaker.changes.front().time, before);
    EXPECT_FALSE(machine.speaker.on);
    EXPECT_GT(machine.now(), before);  // the beep is waited out
    const auto words = read_all(machine, true);
    EXPECT_EQ(words, std::vector<std::uint16_t>(15, 0x1E61));
}

// The beep of a full buffer is waited out inside the keyboard interrupt: the
// controller holds the first byte that comes meanwhile and loses the rest.
TEST(BiosKeyboard, BytesDuringTheFullBufferBeepAreHeldOnceThenLost) {
    Machine machine;
    for (int i = 0; i < 15; ++i) press(machine, a);
    const Counts start = machine.now();
    machine.schedule(start + timer_hz / 20, [](Machine& m) { host_key_down(m, lshift); });
    machine.schedule(start + timer_hz / 10, [](Machine& m) { host_key_up(m, lshift); });
    host_key_down(machine, b);
    EXPECT_EQ(machine.speaker.changes.size(), 2u);  // one beep: on, then off
    // The held Shift came in after the beep; its release was lost.
    EXPECT_EQ(machine.in_port(0x60), 0x2A);
    EXPECT_NE(machine.bios_keyboard.shift_flags & shift_flag::left_shift, 0);
    EXPECT_FALSE(machine.keyboard_controller.holding);
}

// Each key that finds the buffer full beeps for a quarter of a second, and keys
// keep coming faster than that: the beeps follow one another, none inside another.
TEST(BiosKeyboard, ALongBurstOfKeysOnAFullBufferEndsNormally) {
    Machine machine;
    for (int i = 0; i < 15; ++i) press(machine, a);
    constexpr int presses = 40'000;
    const Counts step = timer_hz / 1000;
    for (int i = 1; i <= presses; ++i) {
        machine.schedule(i * step, [](Machine& m) { host_key_down(m, c); });
        machine.schedule(i * step + step / 2, [](Machine& m) { host_key_up(m, c); });
    }
    const Counts end = (presses + 1) * step;
    machine.schedule(end, [](Machine&) {});
    machine.wait_until([&] { return machine.now() >= end; });
    EXPECT_FALSE(machine.in_service(Line::keyboard));
    EXPECT_FALSE(machine.speaker.on);
    // A beep is 1/4 s, so about four in a second of the burst.
    const auto beeps = static_cast<Counts>(machine.speaker.changes.size() / 2);
    EXPECT_GE(beeps, presses / 1000 * 4 - 4);
    EXPECT_LE(beeps, presses / 1000 * 4 + 4);
    EXPECT_EQ(read_all(machine, true), std::vector<std::uint16_t>(15, 0x1E61));
}

TEST(BiosKeyboard, PauseHoldsTheMachineUntilAnotherKey) {
    Machine machine;
    const Counts start = machine.now();
    // Shift and the release of the Pause key do not end the hold; x does and is forgotten.
    machine.schedule(start + timer_hz, [](Machine& m) { press(m, lshift); });
    machine.schedule(start + 2 * timer_hz, [](Machine& m) { host_key_down(m, x); });
    machine.schedule(start + 2 * timer_hz + 100, [](Machine& m) { host_key_up(m, x); });
    host_key_down(machine, pause);
    EXPECT_EQ(machine.now(), start + 2 * timer_hz);
    EXPECT_EQ(machine.bios_keyboard.shift_flags2 & shift_flag2::hold, 0);
    host_key_up(machine, pause);
    press(machine, y);
    EXPECT_EQ(read_all(machine, true), (std::vector<std::uint16_t>{0x1579}));
}

TEST(BiosKeyboard, CtrlNumLockHoldsWithoutTheInterception) {
    Machine machine;
    const Counts start = machine.now();
    machine.schedule(start + timer_hz / 2, [](Machine& m) { press(m, numlock); });  // Num Lock cannot end it
    machine.schedule(start + timer_hz, [](Machine& m) { press(m, z); });
    host_key_down(machine, lctrl);
    host_key_down(machine, numlock);
    EXPECT_EQ(machine.now(), start + timer_hz);
    host_key_up(machine, numlock);
    host_key_up(machine, lctrl);
    EXPECT_TRUE(machine.bios_keyboard.empty());
    EXPECT_EQ(machine.bios_keyboard.shift_flags & (shift_flag::num_lock | shift_flag::ctrl), 0);
}

TEST(BiosKeyboard, ReadKeyWaitsForAKey) {
    Machine machine;
    machine.schedule(timer_hz, [](Machine& m) { press(m, k); });
    EXPECT_EQ(bios_read_key(machine, false), 0x256B);
    EXPECT_GE(machine.now(), timer_hz);
}

}  // namespace
}  // namespace karomix::machine
