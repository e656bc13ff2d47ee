#include "console/line_input.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console/text_output.h"
#include "context/system.h"
#include "devices/clock.h"
#include "devices/keys.h"
#include "devices/tones.h"
#include "machine/host_keys.h"
#include "machine/machine.h"
#include "process/fatal.h"

namespace karomix {
namespace {

using machine::Counts;
using Keys = std::vector<std::uint16_t>;

constexpr Counts ms = machine::timer_hz / 1000;
constexpr Counts key_gap = 5 * ms;

// Key words as the BIOS stores them: scan code high byte, character low byte.
namespace key {
constexpr std::uint16_t enter = 0x1C0D;
constexpr std::uint16_t backspace = 0x0E08;
constexpr std::uint16_t tab = 0x0F09;
constexpr std::uint16_t esc = 0x011B;
constexpr std::uint16_t ctrl_c = 0x2E03;
constexpr std::uint16_t break_entry = 0x0000;
constexpr std::uint16_t home = 0x4700;
constexpr std::uint16_t grey_home = 0x47E0;  // the cursor block's Home from the extended service
constexpr std::uint16_t up = 0x4800;
constexpr std::uint16_t page_up = 0x4900;
constexpr std::uint16_t left = 0x4B00;
constexpr std::uint16_t grey_left = 0x4BE0;
constexpr std::uint16_t right = 0x4D00;
constexpr std::uint16_t end = 0x4F00;
constexpr std::uint16_t down = 0x5000;
constexpr std::uint16_t page_down = 0x5100;
constexpr std::uint16_t ins = 0x5200;
constexpr std::uint16_t del = 0x5300;
constexpr std::uint16_t grey_del = 0x53E0;
constexpr std::uint16_t ctrl_left = 0x7300;
constexpr std::uint16_t ctrl_right = 0x7400;
constexpr std::uint16_t ctrl_end = 0x7500;
constexpr std::uint16_t ctrl_page_down = 0x7600;
constexpr std::uint16_t ctrl_home = 0x7700;
constexpr std::uint16_t f1 = 0x3B00;
constexpr std::uint16_t f10 = 0x4400;
constexpr std::uint16_t f11 = 0x8500;
constexpr std::uint16_t f12 = 0x8600;
constexpr std::uint16_t shift_f1 = 0x5400;
constexpr std::uint16_t alt_f10 = 0x7100;
constexpr std::uint16_t ctrl_f12 = 0x8A00;
constexpr std::uint16_t shift_tab = 0x0F00;
constexpr std::uint16_t alt_a = 0x1E00;
constexpr std::uint16_t alt_m = 0x3200;
constexpr std::uint16_t alt_1 = 0x7800;
constexpr std::uint16_t alt_esc = 0x0100;
constexpr std::uint16_t ctrl_up = 0x8D00;
// Ctrl with a letter delivers the letter's position in the alphabet.
constexpr std::uint16_t ctrl(char letter) {
    return static_cast<std::uint16_t>((letter - 'A' + 1) | 0x1000);
}
constexpr std::uint16_t ctrl_backslash = 0x2B1C;
constexpr std::uint16_t ctrl_bracket = 0x1B1D;
constexpr std::uint16_t ctrl_caret = 0x071E;
constexpr std::uint16_t ctrl_underscore = 0x0C1F;
}  // namespace key

Keys typed(const std::string& text) {
    Keys keys;
    for (unsigned char c : text) keys.push_back(static_cast<std::uint16_t>(0x3900 | c));
    return keys;
}

Keys operator+(Keys a, const Keys& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Schedules one key every `gap` from `start`; returns the time after the last.
Counts schedule_keys(System& system, const Keys& keys, Counts start = 10 * ms, Counts gap = key_gap) {
    Counts at = start;
    for (std::uint16_t word : keys) {
        system.machine.schedule(at, [word](machine::Machine& m) { machine::bios_keyboard_store(m, word); });
        at += gap;
    }
    return at;
}

// The name entry's set-up: the typed text starts at row 14, column 59, colour 2.
void at_name_entry(System& system) {
    move_text_cursor(system, 14, 59);
    set_text_colour(system, 2);
}

// Characters of `count` text cells from 1-based (row, column).
std::string cells_at(System& system, int row, int column, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += static_cast<char>(system.machine.display.cells[(row - 1) * 80 + column - 1 + i].character);
    }
    return text;
}

std::uint8_t attribute_at(System& system, int row, int column) {
    return system.machine.display.cells[(row - 1) * 80 + column - 1].attribute;
}

int beeps(System& system) {
    int count = 0;
    for (const auto& change : system.machine.speaker.changes) count += change.on ? 1 : 0;
    return count;
}

Text run_keys(System& system, const Keys& keys) {
    at_name_entry(system);
    schedule_keys(system, keys + Keys{key::enter});
    return read_line(system, "", false);
}

struct EditCase {
    const char* name;
    Keys keys;
    Text expected;
};

TEST(ReadLine, ReturnsTheLineAsTypedAndEdited) {
    const EditCase cases[] = {
        {"enter at once", {}, ""},
        {"leading blank kept", typed(" bob"), " bob"},
        {"comma kept", typed("Smith, John"), "Smith, John"},
        {"quotes kept", typed("\"Jo\" x"), "\"Jo\" x"},
        {"overwrite after Home", typed("abc") + Keys{key::home} + typed("x"), "xbc"},
        {"insert after Home Ins", typed("abc") + Keys{key::home, key::ins} + typed("x"), "xabc"},
        {"Home ends insert mode", Keys{key::ins} + typed("abc") + Keys{key::home} + typed("x"), "xbc"},
        {"insert moves the rest right", typed("ac") + Keys{key::left, key::ins} + typed("b"), "abc"},
        {"Backspace at 0 deletes the first", typed("abc") + Keys{key::home, key::backspace}, "bc"},
        {"Backspace deletes before", typed("abc") + Keys{key::left, key::backspace}, "ac"},
        {"Backspace keeps insert mode", typed("abc") + Keys{key::left, key::ins, key::backspace} + typed("x"), "axc"},
        {"Backspace on empty line", Keys{key::backspace} + typed("a"), "a"},
        {"Del at the position", typed("abc") + Keys{key::left, key::left, key::del}, "ac"},
        {"Del at the end does nothing", typed("abc") + Keys{key::del}, "abc"},
        {"Del keeps insert mode", typed("abc") + Keys{key::home, key::ins, key::del} + typed("x"), "xbc"},
        {"Right at the end enters a blank", typed("abc") + Keys{key::right}, "abc "},
        {"Right inside moves", typed("abc") + Keys{key::home, key::right} + typed("x"), "axc"},
        {"Right ends insert mode", typed("abc") + Keys{key::home, key::ins, key::right} + typed("x"), "axc"},
        {"Left at 0 stays", typed("ab") + Keys{key::home, key::left} + typed("x"), "xb"},
        {"Left ends insert mode", typed("abc") + Keys{key::ins, key::left} + typed("x"), "abx"},
        {"End", typed("abc") + Keys{key::home, key::end} + typed("x"), "abcx"},
        {"End ends insert mode", typed("abc") + Keys{key::left, key::ins, key::end, key::left} + typed("x"), "abx"},
        {"Tab from 3 enters 5 blanks", typed("abc") + Keys{key::tab} + typed("x"), "abc     x"},
        {"Tab from 0 enters 8 blanks", Keys{key::tab} + typed("x"), "        x"},
        {"Tab from 8 enters 8 blanks", typed("abcdefgh") + Keys{key::tab} + typed("x"), "abcdefgh        x"},
        {"Tab overwrites", typed("abcdefghij") + Keys{key::home, key::tab}, "        ij"},
        {"Tab inserts", typed("ab") + Keys{key::home, key::ins, key::tab}, "        ab"},
        {"Ctrl+Left to the previous word", typed("one two3 four") + Keys{key::ctrl_left} + typed("x"),
         "one two3 xour"},
        {"Ctrl+Left twice", typed("one two3 four") + Keys{key::ctrl_left, key::ctrl_left} + typed("x"),
         "one xwo3 four"},
        {"Ctrl+Left skips separators first", typed("ab, ") + Keys{key::ctrl_left} + typed("x"), "xb, "},
        {"Ctrl+Left at 0 stays", typed("ab") + Keys{key::home, key::ctrl_left} + typed("x"), "xb"},
        {"Ctrl+Right to the next word", typed("one, two") + Keys{key::home, key::ctrl_right} + typed("x"),
         "one, xwo"},
        {"Ctrl+Right from a separator", typed("a  b") + Keys{key::home, key::right, key::ctrl_right} + typed("x"),
         "a  x"},
        {"Ctrl+Right to the end", typed("one two") + Keys{key::home, key::ctrl_right, key::ctrl_right} + typed("x"),
         "one twox"},
        {"Ctrl+Right ends insert mode", typed("ab cd") + Keys{key::home, key::ins, key::ctrl_right} + typed("x"),
         "ab xd"},
        {"Ctrl+End deletes to the end", typed("abcdef") + Keys{key::left, key::left, key::left, key::ctrl_end},
         "abc"},
        {"Esc clears the line", typed("abc") + Keys{key::esc} + typed("d"), "d"},
        {"Esc ends insert mode", typed("abc") + Keys{key::ins, key::esc} + typed("de") + Keys{key::home} +
                                     typed("x"),
         "xe"},
        {"Ins toggles twice", typed("abc") + Keys{key::home, key::ins, key::ins} + typed("x"), "xbc"},
        {"extended service Home, Left, Del", typed("abc") + Keys{key::grey_home, key::grey_del} + typed("x") +
                                                 Keys{key::grey_left} + typed("y"),
         "yc"},
        {"Ctrl+B and Ctrl+F move by words", typed("ab cd") + Keys{key::ctrl('B'), key::ctrl('B'), key::ctrl('F')} +
                                                typed("x"),
         "ab xd"},
        {"Ctrl+E deletes to the end", typed("abcd") + Keys{key::left, key::left, key::ctrl('E')}, "ab"},
        {"Ctrl+H is Backspace", typed("abc") + Keys{key::ctrl('H')}, "ab"},
        {"Ctrl+I is Tab", typed("a") + Keys{key::ctrl('I')} + typed("b"), "a       b"},
        {"Ctrl+K is Home, Ctrl+N is End", typed("abc") + Keys{key::ctrl('K')} + typed("x") + Keys{key::ctrl('N')} +
                                              typed("y"),
         "xbcy"},
        {"Ctrl+R is Ins", typed("abc") + Keys{key::home, key::ctrl('R')} + typed("x"), "xabc"},
        {"Ctrl+U clears", typed("abc") + Keys{key::ctrl('U')}, ""},
        {"Ctrl+] is Left, Ctrl+backslash is Right", typed("abc") + Keys{key::ctrl_bracket, key::ctrl_bracket,
                                                                        key::ctrl_backslash} + typed("x"),
         "abx"},
        {"Ctrl+backslash at the end enters a blank", typed("a") + Keys{key::ctrl_backslash}, "a "},
        {"Ctrl+J is ignored and ends insert mode", typed("ab") + Keys{key::home, key::ins, key::ctrl('J')} +
                                                       typed("x"),
         "xb"},
        {"Ctrl+T does nothing and keeps insert mode", typed("ab") + Keys{key::home, key::ins, key::ctrl('T')} +
                                                          typed("x"),
         "xab"},
        {"Ctrl+letters that enter their code", Keys{key::ctrl('A'), key::ctrl('D'), key::ctrl('O'), key::ctrl('P'),
                                                    key::ctrl('Q'), key::ctrl('S'), key::ctrl('V'), key::ctrl('Z')},
         "\x01\x04\x0F\x10\x11\x13\x16\x1A"},
        {"codes above 127 are characters", Keys{0x0082, 0x00E0, 0x00FF}, "\x82\xE0\xFF"},
        {"F keys and other keys change nothing", typed("ab") + Keys{key::f1, key::f12, key::alt_esc, key::ctrl_up,
                                                                    key::up, key::alt_a} + typed("c"),
         "abc"},
        {"Ctrl+M ends the line", typed("ab") + Keys{key::ctrl('M')} + typed("cd"), "ab"},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto sys = make_headless_system();
        EXPECT_EQ(run_keys(sys, c.keys), c.expected);
    }
}

TEST(ReadLine, TakesKeysTypedBeforeTheCallFirst) {
    auto sys = make_headless_system();
    at_name_entry(sys);
    for (std::uint16_t word : typed("ab") + Keys{key::home} + typed("x") + Keys{key::enter} + typed("zz")) {
        machine::bios_keyboard_store(sys->machine, word);
    }
    EXPECT_EQ(read_line(sys, "", false), "xb");
    EXPECT_EQ(machine::bios_read_key(sys->machine, true) & 0xFF, 'z');
}

struct BellCase {
    const char* name;
    std::uint16_t word;
    bool bell;
};

TEST(ReadLine, SoundsTheBellOnlyForTheListedKeys) {
    const BellCase cases[] = {
        {"Up", key::up, true},
        {"Down", key::down, true},
        {"PgUp", key::page_up, true},
        {"PgDn", key::page_down, true},
        {"Ctrl+Home", key::ctrl_home, true},
        {"Ctrl+PgDn", key::ctrl_page_down, true},
        {"Ctrl+G", key::ctrl('G'), true},
        {"Ctrl+L", key::ctrl('L'), true},
        {"Ctrl+^", key::ctrl_caret, true},
        {"Ctrl+_", key::ctrl_underscore, true},
        {"Shift+Tab", key::shift_tab, true},
        {"Alt+A", key::alt_a, true},
        {"Alt+M", key::alt_m, true},
        {"Alt+1", key::alt_1, true},
        {"Shift+F1", key::shift_f1, true},
        {"Alt+F10", key::alt_f10, true},
        {"Ctrl+F12", key::ctrl_f12, true},
        {"F1", key::f1, false},
        {"F10", key::f10, false},
        {"F11", key::f11, false},
        {"F12", key::f12, false},
        {"Ctrl+T", key::ctrl('T'), false},
        {"Alt+Esc", key::alt_esc, false},
        {"Ctrl+Up", key::ctrl_up, false},
    };
    for (const BellCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto sys = make_headless_system();
        EXPECT_EQ(run_keys(sys, typed("ab") + Keys{c.word}), "ab");
        EXPECT_EQ(beeps(sys), c.bell ? 1 : 0);
        EXPECT_EQ(cells_at(sys, 14, 59, 3), "ab ");
    }
}

TEST(ReadLine, BellWaitsUntilTheToneGeneratorIsIdle) {
    auto sys = make_headless_system();
    at_name_entry(sys);
    // 4 clock ticks: 132 time-base periods, about 227 ms.
    play_tone(sys, 200, 4.0f);
    schedule_keys(sys, {key::up, key::enter});
    EXPECT_EQ(read_line(sys, "", false), "");
    const auto& changes = sys->machine.speaker.changes;
    Counts tone_end = -1, beep_start = -1;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (changes[i].on && changes[i].divisor == 5965 && i + 1 < changes.size()) tone_end = changes[i + 1].time;
        if (changes[i].on && changes[i].divisor != 5965) beep_start = changes[i].time;
    }
    ASSERT_GT(tone_end, 200 * ms);
    EXPECT_GE(beep_start, tone_end);
}

TEST(ReadLine, RefusesTheCharacterPastTheLimitWithTheBell) {
    auto sys = make_headless_system();
    const Text full(255, 'k');
    EXPECT_EQ(run_keys(sys, typed(full) + typed("x")), full);
    EXPECT_EQ(beeps(sys), 1);
}

TEST(ReadLine, AtTheLimitOverwriteStillWorksAndRightAtTheEndBeeps) {
    auto sys = make_headless_system();
    const Text full(255, 'k');
    EXPECT_EQ(run_keys(sys, typed(full) + Keys{key::right, key::left} + typed("x")), Text(254, 'k') + "x");
    EXPECT_EQ(beeps(sys), 1);
}

struct BurstCase {
    const char* name;
    std::size_t typed_first;
    std::size_t burst;
    std::size_t expected_length;
    int bells;
};

TEST(ReadLine, TypeAheadIsEnteredAndRefusedByGroups) {
    const BurstCase cases[] = {
        {"a group that fits", 250, 5, 255, 0},
        {"a group that would overflow is refused whole", 250, 6, 250, 1},
        {"a long burst goes in groups of 16", 230, 15, 245, 0},
        {"a group of 16 fits exactly", 239, 16, 255, 0},
        {"a group of 16 that would overflow is refused whole", 240, 16, 240, 1},
    };
    for (const BurstCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto sys = make_headless_system();
        at_name_entry(sys);
        Counts at = schedule_keys(sys, typed(Text(c.typed_first, 'a')));
        // The whole burst is in the buffer before the editor takes its first key.
        // A full buffer holds 15, so a 16th key goes in as soon as the first is taken.
        sys->machine.schedule(at, [n = c.burst](machine::Machine& m) {
            for (std::size_t i = 0; i < n && i < 15; ++i) machine::bios_keyboard_store(m, 0x3062);
        });
        auto sixteenth_stored = std::make_shared<bool>(c.burst <= 15);
        for (Counts t = at + 1; t < at + ms; t += 8) {
            sys->machine.schedule(t, [sixteenth_stored](machine::Machine& m) {
                const auto& buffer = m.bios_keyboard;
                const bool full = (buffer.tail + 1) % static_cast<int>(buffer.buffer.size()) == buffer.head;
                if (*sixteenth_stored || full) return;
                machine::bios_keyboard_store(m, 0x3062);
                *sixteenth_stored = true;
            });
        }
        schedule_keys(sys, {key::enter}, at + 100 * ms);
        Text line;
        try {
            line = read_line(sys, "", false);
        } catch (const ProcessExit&) {
            ADD_FAILURE() << "ended at " << sys->machine.now() << " error " << sys->process.error_code;
        }
        EXPECT_EQ(line.size(), c.expected_length);
        EXPECT_EQ(beeps(sys), c.bells);
    }
}

TEST(ReadLine, EchoesInTheTextColourAndWrapsPastColumn80) {
    auto sys = make_headless_system();
    const Text name = "abcdefghijklmnopqrstuvwxyz0123";
    EXPECT_EQ(run_keys(sys, typed(name)), name);
    EXPECT_EQ(cells_at(sys, 14, 59, 22), name.substr(0, 22));
    EXPECT_EQ(cells_at(sys, 15, 1, 9), name.substr(22) + " ");
    EXPECT_EQ(attribute_at(sys, 14, 80), 0x02);
    EXPECT_EQ(attribute_at(sys, 15, 8), 0x02);
    // Enter with the cursor after the last character, at row 15, column 9.
    EXPECT_EQ(sys->console.row, 16);
    EXPECT_EQ(sys->console.column, 1);
    EXPECT_TRUE(sys->machine.display.cursor.hidden);
}

TEST(ReadLine, RedrawsFromTheFirstChangeAndBlanksWhatTheLineLeft) {
    auto sys = make_headless_system();
    const Text name = "abcdefghijklmnopqrstuvwxyz0123";
    // Inserting at the front shifts the whole line across the row boundary; the
    // deletions then pull it back and leave blanks behind.
    EXPECT_EQ(run_keys(sys, typed(name) + Keys{key::home, key::ins} + typed("XY") + Keys{key::end, key::backspace} +
                                Keys{key::home, key::del, key::del, key::del}),
              name.substr(1, 28));
    EXPECT_EQ(cells_at(sys, 14, 59, 22), name.substr(1, 22));
    EXPECT_EQ(cells_at(sys, 15, 1, 10), name.substr(23, 6) + "    ");
    EXPECT_EQ(attribute_at(sys, 15, 8), 0x02);
}

TEST(ReadLine, LineFillingItsRowEndsWithOneLineEnd) {
    auto sys = make_headless_system();
    const Text name(22, 'q');
    EXPECT_EQ(run_keys(sys, typed(name)), name);
    EXPECT_EQ(cells_at(sys, 14, 59, 22), name);
    EXPECT_EQ(cells_at(sys, 15, 1, 1), " ");
    EXPECT_EQ(sys->console.row, 15);
    EXPECT_EQ(sys->console.column, 1);
}

TEST(ReadLine, LineAtTheBottomScrollsTheAreaAndKeepsEditingInPlace) {
    auto sys = make_headless_system();
    move_text_cursor(sys, 23, 1);
    print_text(sys, "MARK");
    move_text_cursor(sys, 25, 1);
    print_text(sys, "LAST");
    move_text_cursor(sys, 24, 59);
    set_text_colour(sys, 2);
    const Text name = "abcdefghijklmnopqrstuvwxyz0123";
    schedule_keys(sys, typed(name) + Keys{key::home} + typed("X") + Keys{key::enter});
    EXPECT_EQ(read_line(sys, "", false), "X" + name.substr(1));
    EXPECT_EQ(cells_at(sys, 22, 1, 4), "MARK");
    EXPECT_EQ(cells_at(sys, 23, 59, 22), "X" + name.substr(1, 21));
    EXPECT_EQ(cells_at(sys, 24, 1, 8), name.substr(22));
    EXPECT_EQ(cells_at(sys, 25, 1, 4), "LAST");
    // Enter with the cursor at row 23, column 60.
    EXPECT_EQ(sys->console.row, 24);
    EXPECT_EQ(sys->console.column, 1);
}

TEST(ReadLine, EnterPutsTheTextPositionAtTheEditingCursor) {
    {
        auto sys = make_headless_system();
        EXPECT_EQ(run_keys(sys, typed("abc") + Keys{key::left}), "abc");
        EXPECT_EQ(sys->console.row, 15);
        EXPECT_EQ(sys->console.column, 1);
    }
    {
        auto sys = make_headless_system();
        at_name_entry(sys);
        schedule_keys(sys, typed("abc") + Keys{key::left, key::enter});
        EXPECT_EQ(read_line(sys, "", true), "abc");
        EXPECT_EQ(sys->console.row, 14);
        EXPECT_EQ(sys->console.column, 61);
        EXPECT_TRUE(sys->machine.display.cursor.hidden);
    }
}

TEST(ReadLine, WritesThePromptFirst) {
    auto sys = make_headless_system();
    at_name_entry(sys);
    schedule_keys(sys, typed("ab") + Keys{key::enter});
    EXPECT_EQ(read_line(sys, "Name? ", false), "ab");
    EXPECT_EQ(cells_at(sys, 14, 59, 9), "Name? ab ");
}

struct CursorProbe {
    int row, column;
    int start_line, end_line;
    bool hidden;
};

TEST(ReadLine, ShowsTheCursorShapeOfTheModeWhileWaiting) {
    auto sys = make_headless_system();
    at_name_entry(sys);
    std::vector<CursorProbe> probes;
    auto probe = [&](Counts at) {
        sys->machine.schedule(at, [&](machine::Machine& m) {
            const auto& c = m.display.cursor;
            probes.push_back({c.row, c.column, c.start_line, c.end_line, c.hidden});
        });
    };
    probe(5 * ms);
    schedule_keys(sys, typed("ab"), 10 * ms);
    probe(30 * ms);
    schedule_keys(sys, {key::ins}, 40 * ms);
    probe(50 * ms);
    schedule_keys(sys, {key::left}, 60 * ms);
    probe(70 * ms);
    schedule_keys(sys, {key::enter}, 80 * ms);
    EXPECT_EQ(read_line(sys, "", false), "ab");
    ASSERT_EQ(probes.size(), 4u);
    const CursorProbe expected[] = {
        {13, 58, 7, 7, false},
        {13, 60, 7, 7, false},
        {13, 60, 4, 7, false},
        {13, 59, 7, 7, false},  // Left switched insert mode off
    };
    for (std::size_t i = 0; i < probes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(probes[i].row, expected[i].row);
        EXPECT_EQ(probes[i].column, expected[i].column);
        EXPECT_EQ(probes[i].start_line, expected[i].start_line);
        EXPECT_EQ(probes[i].end_line, expected[i].end_line);
        EXPECT_EQ(probes[i].hidden, expected[i].hidden);
    }
    EXPECT_TRUE(sys->machine.display.cursor.hidden);
}

TEST(ReadLine, CursorAfterAFullRowStandsAtTheNextRowsStart) {
    auto sys = make_headless_system();
    at_name_entry(sys);
    machine::BiosCursor seen;
    const Counts after = schedule_keys(sys, typed(Text(22, 'q')));
    sys->machine.schedule(after + 20 * ms, [&](machine::Machine& m) { seen = m.display.cursor; });
    schedule_keys(sys, {key::enter}, after + 40 * ms);
    read_line(sys, "", false);
    EXPECT_EQ(seen.row, 14);
    EXPECT_EQ(seen.column, 0);
    EXPECT_FALSE(seen.hidden);
}

struct BreakCase {
    const char* name;
    Keys keys;
};

TEST(ReadLine, CtrlCAndTheBreakEntryEndTheProcessAfterTheLine) {
    const BreakCase cases[] = {
        {"Ctrl+C", typed("abc") + Keys{key::ctrl_c}},
        {"break entry", typed("abc") + Keys{key::break_entry}},
        {"Ctrl+C with the cursor at Home", typed("abc") + Keys{key::home, key::ctrl_c}},
    };
    for (const BreakCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto sys = make_headless_system();
        at_name_entry(sys);
        const Counts after = schedule_keys(sys, c.keys + typed("zz"));
        // The key that answers the key prompt.
        schedule_keys(sys, typed("k"), after + 1000 * ms);
        EXPECT_THROW(read_line(sys, "", false), ProcessExit);
        EXPECT_EQ(sys->process.error_code, error::break_entry);
        EXPECT_EQ(cells_at(sys, 14, 59, 11), "abc*Break* ");
    }
}

// Host key presses through the keyboard interception and the BIOS translation.
struct Press {
    machine::HostKey key;
    bool down;
};

Counts schedule_presses(System& system, const std::vector<Press>& presses, Counts start = 10 * ms) {
    Counts at = start;
    for (const Press& press : presses) {
        system.machine.schedule(at, [press](machine::Machine& m) {
            if (press.down) {
                machine::host_key_down(m, press.key);
            } else {
                machine::host_key_up(m, press.key);
            }
        });
        at += key_gap;
    }
    return at;
}

std::vector<Press> tap(machine::HostKey key) { return {{key, true}, {key, false}}; }

std::vector<Press> operator+(std::vector<Press> a, const std::vector<Press>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ReadLine, EditsWithTheKeysOfTheKeyboard) {
    using machine::HostKey;
    auto sys = make_headless_system();
    install_keyboard_interception(sys);
    at_name_entry(sys);
    // The grey Left and Del come as E0h key words from the extended service,
    // the keypad's 4 without Num Lock as a plain Left.
    schedule_presses(sys, std::vector<Press>{{HostKey::lshift, true}} + tap(HostKey::b) +
                              std::vector<Press>{{HostKey::lshift, false}} + tap(HostKey::o) + tap(HostKey::b) +
                              tap(HostKey::left) + tap(HostKey::kp4) + tap(HostKey::del) + tap(HostKey::home) +
                              tap(HostKey::ins) + tap(HostKey::x) + tap(HostKey::f1) + tap(HostKey::enter));
    EXPECT_EQ(read_line(sys, "", false), "xBb");
    EXPECT_EQ(cells_at(sys, 14, 59, 4), "xBb ");
    EXPECT_EQ(beeps(sys), 0);
}

TEST(ReadLine, CtrlBreakFromTheKeyboardEndsTheProcess) {
    using machine::HostKey;
    auto sys = make_headless_system();
    install_keyboard_interception(sys);
    at_name_entry(sys);
    const Counts after = schedule_presses(sys, tap(HostKey::a) + tap(HostKey::b) +
                                                   std::vector<Press>{{HostKey::lctrl, true}} + tap(HostKey::pause) +
                                                   std::vector<Press>{{HostKey::lctrl, false}});
    schedule_presses(sys, tap(HostKey::k), after + 1000 * ms);
    EXPECT_THROW(read_line(sys, "", false), ProcessExit);
    EXPECT_EQ(sys->process.error_code, error::break_entry);
    EXPECT_EQ(cells_at(sys, 14, 59, 10), "ab*Break* ");
}

TEST(ReadLine, TakesAPauseRequestWhileWaiting) {
    auto sys = make_headless_system();
    at_name_entry(sys);
    sys->machine.schedule(10 * ms, [&](machine::Machine&) { sys->keys.pause_request = true; });
    schedule_keys(sys, typed("a"), 20 * ms);
    std::string while_paused, after_pause;
    sys->machine.schedule(40 * ms, [&](machine::Machine&) { while_paused = cells_at(sys, 14, 59, 1); });
    // What the interception does for the key that ends the pause.
    sys->machine.schedule(50 * ms, [&](machine::Machine&) { sys->keys.paused = false; });
    sys->machine.schedule(60 * ms, [&](machine::Machine&) { after_pause = cells_at(sys, 14, 59, 1); });
    schedule_keys(sys, {key::enter}, 70 * ms);
    EXPECT_EQ(read_line(sys, "", false), "a");
    EXPECT_EQ(while_paused, " ");
    EXPECT_EQ(after_pause, "a");
}

TEST(ReadLine, RedirectedInputGoesThroughTheSameKeys) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<Text> lines;
    };
    const Case cases[] = {
        {"carriage return ends", "abc\r", {"abc"}},
        {"line feed ignored", "ab\ncd\r\nef\r", {"abcd", "ef"}},
        {"editing codes act", "abc\x08x\x0B" "y\r", {"ybx"}},
        {"nul ignored", std::string("a\0b\r", 4), {"ab"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sys = make_headless_system();
        sys->process.input_redirected = true;
        sys->machine.dos.standard_input.is_console = false;
        sys->machine.dos.standard_input.bytes = c.input;
        at_name_entry(sys);
        for (const Text& expected : c.lines) EXPECT_EQ(read_line(sys, "", false), expected);
    }
}

TEST(ReadLine, RedirectedInputEndingBeforeTheLineIsError62) {
    auto sys = make_headless_system();
    sys->process.input_redirected = true;
    sys->machine.dos.standard_input.is_console = false;
    sys->machine.dos.standard_input.bytes = "ab";
    at_name_entry(sys);
    EXPECT_THROW(read_line(sys, "", false), ProcessExit);
    EXPECT_EQ(sys->process.error_code, error::input_past_end);
    EXPECT_EQ(cells_at(sys, 14, 59, 2), "ab");
}

TEST(ReadLine, WaitingAdvancesTheClockAndTheDeadlineEndsIt) {
    auto sys = make_headless_system();
    at_name_entry(sys);
    EXPECT_THROW(read_line(sys, "", false), ProcessExit);
    EXPECT_GE(sys->machine.now(), 3600 * machine::timer_hz);
    EXPECT_EQ(sys->process.error_code, 0);
}

// A player who takes two hours to type, across midnight. While the editor
// waits, the clock ticks only count: its passes count them in bulk, with the
// same result as a clock-tick handler that makes every tick run.
TEST(ReadLine, AWaitOfHoursCostsAFewPassesAndEndsAsTickByTick) {
    struct Outcome {
        Text line;
        Counts now = 0;
        std::uint32_t ticks = 0;
        bool midnight = false;
        std::int64_t passes = 0;
    };
    const auto wait_for_typing = [](bool pause_first, bool every_tick) {
        machine::Config config;
        config.clock_start_hundredths = 23 * 360'000 + 12'345;
        config.deadline = 3 * 3600 * machine::timer_hz;
        auto sys = make_headless_system(config);
        machine::Machine& m = sys->machine;
        if (every_tick) m.vector(machine::interrupt::clock_tick) = [](machine::Machine&) {};
        if (pause_first) {
            schedule_keys(sys, typed("x"), m.now() + 100 * ms);
            pause(sys, 2);
            poll_key(sys);
        }
        at_name_entry(sys);
        const std::int64_t calls = m.charged(machine::Cost::call);
        schedule_keys(sys, typed("ab") + Keys{key::enter}, m.now() + 2 * 3600 * machine::timer_hz + 4321);
        Outcome outcome;
        outcome.line = read_line(sys, "", false);
        outcome.now = m.now();
        outcome.ticks = m.dos.tick_count;
        outcome.midnight = m.dos.midnight_passed;
        outcome.passes = m.charged(machine::Cost::call) - calls;
        return outcome;
    };
    for (const bool pause_first : {false, true}) {
        SCOPED_TRACE(pause_first ? "after a pause" : "no pause before");
        const Outcome bulk = wait_for_typing(pause_first, false);
        const Outcome reference = wait_for_typing(pause_first, true);
        EXPECT_EQ(bulk.line, "ab");
        EXPECT_EQ(bulk.line, reference.line);
        EXPECT_EQ(bulk.now, reference.now);
        EXPECT_EQ(bulk.ticks, reference.ticks);
        EXPECT_TRUE(bulk.midnight);
        EXPECT_EQ(bulk.midnight, reference.midnight);
        EXPECT_LT(bulk.passes, 1000);
        EXPECT_GT(reference.passes, 100'000);
    }
}

}  // namespace
}  // namespace karomix
