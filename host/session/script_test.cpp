/*
 * Pins down the text format of input scripts and replays, from reading through error messages to
 * writing. Most tests feed text to parse_script and compare the events it returns, or pass bad
 * text through error_of and compare the whole message, so rewording a message means changing it
 * here too. The writer tests run the other way: script_line turns events into text, parse_script
 * reads it back, and the two sets of events must agree. The replay tests get their text from
 * replay_of, which puts the header and settings before a body and a matching checksum after it.
 */
#include "host/session/script.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace karomix::host {
namespace {

using machine::Counts;
using machine::counts_from_nanoseconds;
using machine::timer_hz;

// Folds the outcome of a parse into one string, so a test can compare line number and message
// together. Only ScriptError is caught; another exception type escapes and fails the test that
// called this.
std::string error_of(std::string_view script) {
    try {
        parse_script(script);
    } catch (const ScriptError& error) {
        return "script:" + std::to_string(error.line) + ": " + error.what();
    }
    return "(no error)";
}

TEST(ScriptReader, ReadsEveryEventForm) {
    const auto events = parse_script(
        "# a comment\n"
        "\n"
        "1 down lshift\n"
        "1.5 up lshift\n"
        "2 press kpenter\n"
        "2.25 type Hi there!\\n\n"
        "3 mouse -5 700\n"
        "3 button right down\n"
        "3 button middle up\n"
        "4 shot round_1.start\n"
        "5 quit\n");
    ASSERT_EQ(events.size(), 9u);
    EXPECT_EQ(events[0].action, ScriptAction::key_down);
    EXPECT_EQ(events[0].key, machine::HostKey::lshift);
    EXPECT_EQ(events[0].line, 3);
    EXPECT_EQ(events[0].time, timer_hz);
    EXPECT_EQ(events[1].action, ScriptAction::key_up);
    // Fractions of a second are checked as exact ratios of timer_hz: 1.5 s is 3/2 of it and,
    // further down, 2.25 s is 9/4.
    EXPECT_EQ(events[1].time, timer_hz * 3 / 2);
    EXPECT_EQ(events[2].action, ScriptAction::key_press);
    EXPECT_EQ(events[2].key, machine::HostKey::kpenter);
    EXPECT_EQ(events[3].action, ScriptAction::type);
    // The script holds a backslash and an n here, not a line end. The reader turns the pair into
    // one newline character, while the blank inside the text stays.
    EXPECT_EQ(events[3].text, "Hi there!\n");
    EXPECT_EQ(events[3].time, timer_hz * 9 / 4);
    EXPECT_EQ(events[4].action, ScriptAction::mouse_move);
    EXPECT_EQ(events[4].x, -5);
    EXPECT_EQ(events[4].y, 700);
    EXPECT_EQ(events[5].action, ScriptAction::mouse_button);
    // Buttons are stored as numbers: right is 1 here and middle is 2 below.
    EXPECT_EQ(events[5].button, 1);
    EXPECT_TRUE(events[5].down);
    EXPECT_EQ(events[6].button, 2);
    EXPECT_FALSE(events[6].down);
    EXPECT_EQ(events[7].action, ScriptAction::shot);
    EXPECT_EQ(events[7].text, "round_1.start");
    EXPECT_EQ(events[8].action, ScriptAction::quit);
    EXPECT_EQ(events[8].line, 11);
}

TEST(ScriptReader, TypeKeepsBlanksAfterTheFirstAndResolvesEscapes) {
    // Two blanks follow the word type: the first separates, the second belongs to the text. The
    // blank before the line end is kept as well, while the CR goes with the LF as part of the line
    // end.
    const auto events = parse_script("0 type  a\\\\b\\tc \r\n");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, " a\\b\tc ");
}

// Relative times must be summed before they are rounded to timer counts. Rounding each step on its
// own could let small errors pile up over a long script.
TEST(ScriptReader, RelativeTimesAddUpExactly) {
    // Ten steps of 0.1 s land exactly on 1 s, as the absolute time would.
    std::string script = "0.5 press a\n";
    for (int i = 0; i < 10; ++i) script += "+0.1 press a\n";
    // Both forms of "no time has passed" are accepted: +0, and an absolute time equal to the one
    // already reached. Only a time that goes back is an error.
    script += "+0 quit\n1.5 quit\n";
    const auto events = parse_script(script);
    ASSERT_EQ(events.size(), 13u);
    // Event 0 is at 0.5 s, so event 1 is at 0.6 s and event 10, after ten steps, at 1.5 s. The two
    // quits follow as events 11 and 12, which makes 13 in all.
    EXPECT_EQ(events[1].time, machine::counts_from_seconds(0.6));
    EXPECT_EQ(events[10].time, machine::counts_from_seconds(1.5));
    EXPECT_EQ(events[11].time, events[10].time);
    EXPECT_EQ(events[12].time, events[10].time);
}

// 419 and 420 ns lie on either side of half a count, so this pair fails if the conversion
// truncates or rounds up instead of taking the nearest count.
TEST(ScriptReader, TimesConvertToTheNearestCount) {
    EXPECT_EQ(counts_from_nanoseconds(0), 0);
    EXPECT_EQ(counts_from_nanoseconds(1'000'000'000), timer_hz);
    EXPECT_EQ(counts_from_nanoseconds(50'000'000), 59'659);  // 59,659.0
    EXPECT_EQ(counts_from_nanoseconds(419), 0);              // 0.4999 counts
    EXPECT_EQ(counts_from_nanoseconds(420), 1);              // 0.5011 counts
    // Almost 10^18 ns still fits in 64 bits, but its product with timer_hz does not. A conversion
    // that simply multiplies first and divides afterwards in 64 bits would overflow on this value.
    const std::int64_t long_run = 999'999'999LL * 1'000'000'000LL;
    EXPECT_EQ(counts_from_nanoseconds(long_run), 999'999'999LL * timer_hz);
}

// Each name must survive the trip from name to key and back to the same name. The list has 26
// letters, 10 digits, 12 function keys, 37 named keys and 16 keypad keys, 101 in all; a key added
// to HostKey needs its name added here.
TEST(ScriptReader, AcceptsEveryDocumentedKeyName) {
    std::vector<std::string> names;
    for (char c = 'a'; c <= 'z'; ++c) names.emplace_back(1, c);
    for (char c = '0'; c <= '9'; ++c) names.emplace_back(1, c);
    for (int f = 1; f <= 12; ++f) names.push_back("f" + std::to_string(f));
    for (const char* name : {"enter", "esc", "space", "backspace", "tab", "lshift", "rshift", "lctrl", "rctrl",
                             "lalt", "ralt", "capslock", "numlock", "scrolllock", "up", "down", "left", "right",
                             "home", "end", "pgup", "pgdn", "ins", "del", "printscreen", "pause", "minus",
                             "equals", "lbracket", "rbracket", "backslash", "semicolon", "apostrophe", "grave",
                             "comma", "period", "slash"}) {
        names.push_back(name);
    }
    for (int k = 0; k <= 9; ++k) names.push_back("kp" + std::to_string(k));
    for (const char* name : {"kpplus", "kpminus", "kpstar", "kpslash", "kpperiod", "kpenter"}) names.push_back(name);

    std::set<machine::HostKey> keys;
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        // The line has no newline at its end, which the reader accepts for the last line of a
        // script.
        const auto events = parse_script("0 press " + name);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(machine::host_key_name(events[0].key), name);
        keys.insert(events[0].key);
    }
    // The round trip above already rules out two names sharing one key, so an equal count means
    // the names cover the whole set of keys.
    EXPECT_EQ(keys.size(), machine::host_key_count);  // and no key is left without a name
}

// One bad script and the exact string error_of must give for it, including the "script:N: "
// prefix.
struct BadLine {
    const char* script;
    const char* message;
};

TEST(ScriptReader, ABadLineIsReportedWithItsNumber) {
    // Several cases sit right at a limit. Ten decimals make a bad time, though nine are read.
    // 86399.5 plus 0.500000001 is one nanosecond past the day. A relative time is reported by the
    // sum it reached, so 1 and +1.25 show as 2.25. A set line is refused after any other event,
    // even when both are at time 0.
    const BadLine cases[] = {
        {"x press a", "script:1: bad time 'x' (seconds such as 4.5, or +0.25 after the previous line)"},
        {"-1 press a", "script:1: bad time '-1' (seconds such as 4.5, or +0.25 after the previous line)"},
        {"1.2.3 quit", "script:1: bad time '1.2.3' (seconds such as 4.5, or +0.25 after the previous line)"},
        {"+ quit", "script:1: bad time '+' (seconds such as 4.5, or +0.25 after the previous line)"},
        {"0.0000000001 quit", "script:1: bad time '0.0000000001' (seconds such as 4.5, or +0.25 after the previous line)"},
        {"# c\n5 quit\n\n4.5 quit", "script:4: time 4.5 goes back before the previous line's 5"},
        {"1 quit\n+1.25 quit\n2 quit", "script:3: time 2 goes back before the previous line's 2.25"},
        {"86399.5 quit\n+0.500000001 quit", "script:2: time +0.500000001 goes past 86400 seconds (a day, the longest a script runs)"},
        {"86400.000000001 quit", "script:1: time 86400.000000001 goes past 86400 seconds (a day, the longest a script runs)"},
        {"999999999 quit", "script:1: time 999999999 goes past 86400 seconds (a day, the longest a script runs)"},
        {"1 quit\n+999999999.999999999 quit", "script:2: time +999999999.999999999 goes past 86400 seconds (a day, the longest a script runs)"},
        {"1 jump", "script:1: unknown event 'jump'"},
        {"1", "script:1: missing event after the time"},
        {"1 press shift", "script:1: unknown key 'shift'"},
        {"1 down A", "script:1: unknown key 'A'"},
        {"1 press", "script:1: press: missing key name"},
        {"1 up a b", "script:1: up: too many arguments (expected key name)"},
        {"1 type", "script:1: type: missing text"},
        {"1 type a\\qb", "script:1: type: unknown escape '\\q' (\\n is Enter, \\t Tab, \\\\ a backslash)"},
        {"1 type caf\xc3\xa9", "script:1: type: no key types the byte 195"},
        {"1 mouse 10", "script:1: mouse: missing X Y"},
        {"1 mouse 10 y", "script:1: mouse: bad coordinate 'y' (a whole number of pixels)"},
        {"1 mouse 1 2 3", "script:1: mouse: too many arguments (expected X Y)"},
        {"1 button left", "script:1: button: missing left|right|middle down|up"},
        {"1 button fourth down", "script:1: button: unknown button 'fourth' (left, right, middle)"},
        {"1 button left pressed", "script:1: button: expected down or up, got 'pressed'"},
        {"1 shot", "script:1: shot: missing capture name"},
        {"1 shot ../escape", "script:1: shot: bad name '../escape' (letters, digits, '.', '_' and '-' only)"},
        {"1 shot ..", "script:1: shot: bad name '..' (letters, digits, '.', '_' and '-' only)"},
        {"1 quit now", "script:1: quit: too many arguments (expected none)"},
        {"1 command-end 5", "script:1: command-end: too many arguments (expected none)"},
        {"0 set clock", "script:1: set: missing NAME VALUE"},
        {"0 set volume 3", "script:1: set: unknown setting 'volume' (clock, speed, mouse, input, output, rules, build, record)"},
        {"1 set speed 2", "script:1: set: only at time 0, before any other event"},
        {"0 set clock 12:00\x7f", "script:1: set: bad value '12:00\\x7f'"},
        {"0 set speed 2\n0 press a\n0 set mouse 1", "script:3: set: only at time 0, before any other event"},
    };
    for (const auto& c : cases) {
        // Names the script in the output when a case fails, since the cases share one EXPECT.
        SCOPED_TRACE(c.script);
        EXPECT_EQ(error_of(c.script), c.message);
    }
}

// Checks that script_line loses nothing that parse_script can see. The events are compared, not
// the text, so the writer is free to spell a time or an escape differently from the source.
TEST(ScriptWriter, EveryEventReadsBackAsWritten) {
    const auto events = parse_script(
        "0 set clock 23:59:59.99\n"
        "0 set output redirected\n"
        "0.000000838 down lshift\n"           // one count
        "1.5 up lshift\n"
        "2 press kpenter\n"
        "2.25 type Hi \\\\there!\\t\\n\n"
        "3 mouse -5 700\n"
        "3 button right down\n"
        "3 button middle up\n"
        "4 shot round_1.start\n"
        "4.2 command-end\n"
        "86399.123456789 quit\n");
    ASSERT_EQ(events.size(), 12u);
    std::string written;
    // The pieces are joined without a separator, so each result of script_line has to end its own
    // line.
    for (const ScriptEvent& event : events) written += script_line(event);
    const auto again = parse_script(written);
    // Stops here on a different count, because the loop below indexes both lists with the same i.
    ASSERT_EQ(again.size(), events.size()) << written;
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(written);
        EXPECT_EQ(again[i].time, events[i].time);
        EXPECT_EQ(again[i].action, events[i].action);
        EXPECT_EQ(again[i].key, events[i].key);
        EXPECT_EQ(again[i].text, events[i].text);
        EXPECT_EQ(again[i].value, events[i].value);
        EXPECT_EQ(again[i].x, events[i].x);
        EXPECT_EQ(again[i].y, events[i].y);
        EXPECT_EQ(again[i].button, events[i].button);
        EXPECT_EQ(again[i].down, events[i].down);
    }
}

// This works because a count is far longer than a nanosecond: about 838 ns. A time written to the
// nearest nanosecond is at most half a nanosecond off, much less than half a count, so rounding to
// the nearest count returns the one that was written.
TEST(ScriptWriter, EveryCountOfTimeComesBackExactly) {
    // Counts near whole seconds and at odd places, up to the longest run a script can name.
    for (const Counts count : {Counts{1}, Counts{2}, timer_hz - 1, timer_hz, timer_hz + 1, Counts{7'654'321},
                               Counts{latest_script_seconds * timer_hz}}) {
        SCOPED_TRACE(count);
        ScriptEvent event;
        event.time = count;
        event.action = ScriptAction::quit;
        const auto again = parse_script(script_line(event));
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again[0].time, count);
    }
    // Walks the first three seconds in steps that do not line up with whole seconds, so many
    // different fractions get written. ASSERT ends the test at the first mismatch instead of
    // printing thousands.
    for (Counts count = 0; count < 3 * timer_hz; count += 997) {
        ScriptEvent event;
        event.time = count;
        ASSERT_EQ(parse_script(script_line(event))[0].time, count);
    }
}

// Bytes of the line that are no printable character are shown escaped, so
// that a message never puts control bytes or a broken sequence on a terminal.
TEST(ScriptReader, ABadLineShowsItsOddBytesEscaped) {
    // The scripts are std::string here because one contains a NUL byte. That case passes its
    // length, 10, explicitly; built from the bare literal, the string would end after "fly".
    const std::pair<std::string, std::string> cases[] = {
        {std::string("1 fly\0away", 10), "script:1: unknown event 'fly\\x00away'"},
        {"1 press \x1b[31mred", "script:1: unknown key '\\x1b[31mred'"},
        {"\x7f\xff press a", "script:1: bad time '\\x7f\\xff' (seconds such as 4.5, or +0.25 after the previous line)"},
        {"1 press caf\xc3\xa9", "script:1: unknown key 'caf\\xc3\\xa9'"},
        {"1 shot a\rb", "script:1: shot: bad name 'a\\x0db' (letters, digits, '.', '_' and '-' only)"},
        {"1 button \x01 up", "script:1: button: unknown button '\\x01' (left, right, middle)"},
        {"1 mouse 1 \x02", "script:1: mouse: bad coordinate '\\x02' (a whole number of pixels)"},
        {"1 type a\\\x07", "script:1: type: unknown escape '\\\\x07' (\\n is Enter, \\t Tab, \\\\ a backslash)"},
        {"1 press a\\b", "script:1: unknown key 'a\\\\b'"},  // a backslash of the line, doubled
    };
    for (const auto& [script, message] : cases) {
        SCOPED_TRACE(message);
        EXPECT_EQ(error_of(script), message);
    }
}

// The day's limit is inclusive: one nanosecond after 86399.999999999 is exactly 86400 s and is
// accepted, while 86400.000000001 is refused in the bad-line cases.
TEST(ScriptReader, TimesRunUpToADay) {
    const auto events = parse_script("86399.999999999 press a\n+0.000000001 quit\n");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].time, latest_script_seconds * timer_hz);
}

TEST(ScriptReader, CommentsAndBlankLinesCountAsLines) {
    EXPECT_EQ(error_of("  # indented comment\n\t\n\r\n1 fly\n"), "script:4: unknown event 'fly'");
    EXPECT_TRUE(parse_script("").empty());
    EXPECT_TRUE(parse_script("# only a comment").empty());
}

}  // namespace
}  // namespace karomix::host

namespace karomix::host {
namespace {

// A whole replay: the header, every setting, `body`, the checksum.
std::string replay_of(const std::string& body) {
    std::string text = "# KAROMIX replay 1\n0 set rules 1\n0 set build 1.61m abc\n0 set record none\n"
                       "0 set clock 12:00:00.00\n0 set speed 1\n0 set mouse 2\n0 set input console\n"
                       "0 set output console\n" +
                       body;
    // The checksum covers every byte above its own line, header and settings included.
    Sha256 lines;
    lines.add(text);
    return text + checksum_line(lines);
}

TEST(ReplayReader, TakesAWholeReplayWithItsByteOrderMarkOrCrLfLineEnds) {
    // A moves line starts with a point and then gives a wait and a step for each further one. Here
    // the path runs from 10,20 to 11,19 after 5 counts, and on to 13,22 with no wait.
    const std::string replay = replay_of("1 press a\n2 moves 10 20 5 1 -1 0 2 3\n3 quit\n");
    EXPECT_EQ(error_of(replay), "(no error)");
    // The mark and, below, the CRs are added after the checksum was worked out over plain LF text.
    // Both variants must still pass, so neither may count towards the checksum.
    EXPECT_EQ(error_of("\xEF\xBB\xBF" + replay), "(no error)");
    std::string crlf;
    for (char c : replay) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(error_of(crlf), "(no error)");
    // A plain script with a mark is read as well.
    EXPECT_EQ(parse_script("\xEF\xBB\xBF" "1 quit\n").size(), 1u);
}

TEST(ReplayReader, RefusesAReplayThatIsNotWholeOrNamesItsSettingsWrongly) {
    const std::string whole = replay_of("1 press a\n3 quit\n");
    // Drops the checksum line so that a new one can be computed over the shortened text. With the
    // old checksum the replay would fail for the wrong reason.
    std::string without_rules = whole.substr(0, whole.rfind("checksum"));
    without_rules.erase(without_rules.find("0 set rules 1\n"), 14);
    struct Case {
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {replay_of("0 set clock 01:00:00.00\n1 quit\n"), "script:10: set clock: given a second time (first on line 5)"},
        {replay_of(""), "(no error)"},
        {[&] { Sha256 h; h.add(without_rules); return without_rules + checksum_line(h); }(),
         "script:9: the replay has no 'set rules' line before its events"},
        {whole.substr(0, whole.size() - 2) + "0\n", "script:12: the checksum does not match the lines above it "
                                                    "(the file was changed or damaged)"},
        {whole + "\n", "script:13: a line after the replay's checksum line"},
        {"# KAROMIX replay 2\n1 quit\n", "script:1: a replay of format 2: this build reads format 1"},
        {"0 set rules 7\n", "script:1: set rules 7: this build plays rules 1 only"},
        {"# KAROMIX replay 1\r# two\r1 quit\r", "script:1: a carriage return inside the line (lines end in LF or CR LF)"},
        {"1 " + std::string(max_script_line_bytes, 'a') + "\n", "script:1: line longer than 4096 bytes"},
        {"0 set record Zh==\n", "script:1: set record: expected the record's bytes in base64, or none"},
        {"1 moves 1 2 3\n", "script:1: moves: expected X Y, then DT DX DY for each further step"},
        {"1 moves 1 2 -3 0 0\n", "script:1: moves: bad wait '-3' (timer counts, 0 to a minute)"},
        {"1 moves 32767 0 0 1 0\n", "script:1: moves: bad step '1' (a whole number of pixels)"},
        {"1 record ab 00 1 1 x\n", "script:1: record: expected two SHA-256s in hexadecimal, the score, the level "
                                   "and the name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        EXPECT_EQ(error_of(c.text), c.message);
    }
    // Cut at any line, the replay is refused.
    for (std::size_t end = whole.find('\n'); end + 1 < whole.size(); end = whole.find('\n', end + 1)) {
        EXPECT_NE(error_of(whole.substr(0, end + 1)), "(no error)") << end;
    }
}

TEST(ScriptReader, BoundsTheLinesAtOneTimeAndCountsLinesPastTwoBillion) {
    std::string many;
    for (int i = 0; i < max_lines_at_one_time; ++i) many += "5 mouse 1 1\n";
    EXPECT_EQ(error_of(many), "(no error)");
    EXPECT_EQ(error_of(many + "5 quit\n"), "script:1001: more than 1000 lines at one time");
    EXPECT_EQ(error_of(many + "6 quit\n"), "(no error)");
    ScriptPlace place;
    // ScriptPlace carries the position from line to line, so setting it by hand stands in for a
    // script of two billion lines. The next line is number 2^31, which a 32-bit counter could not
    // hold.
    place.line = std::numeric_limits<std::int32_t>::max();
    try {
        parse_script_line("1 fly", place);
        ADD_FAILURE() << "no error";
    } catch (const ScriptError& error) {
        EXPECT_EQ(error.line, std::int64_t{1} << 31);
    }
}

TEST(ScriptWriter, MovesAndRecordsReadBackAsWritten) {
    ScriptEvent moves;
    moves.action = ScriptAction::moves;
    moves.time = 5 * timer_hz + 17;
    // The first point shares the event's time, the second follows without a wait, and the third
    // comes 47,720 counts later. The last step goes back by 326 in x and up to 32,767 in y, the
    // highest coordinate the reader takes.
    moves.path = {{moves.time, 320, 380}, {moves.time, 321, 380}, {moves.time + 47'720, -5, 32'767}};
    ScriptEvent claim;
    claim.action = ScriptAction::record;
    claim.time = 700 * timer_hz + 3;
    // The name holds blanks and a backslash and must come back whole. The two hashes use different
    // digits, so swapping them would show.
    claim.claim = {claim.time, "Ann \\ Lee", "-1390", "3", std::string(64, 'a'), std::string(64, '0')};
    // Both lines form one script, so the record's time has to be no earlier than that of the
    // moves.
    const auto read = parse_script(script_line(moves) + script_line(claim));
    ASSERT_EQ(read.size(), 2u);
    ASSERT_EQ(read[0].path.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(read[0].path[i].time, moves.path[i].time);
        EXPECT_EQ(read[0].path[i].x, moves.path[i].x);
        EXPECT_EQ(read[0].path[i].y, moves.path[i].y);
    }
    const ReplayClaim& back = read[1].claim;
    EXPECT_EQ(back.time, claim.time);
    EXPECT_EQ(back.name, "Ann \\ Lee");
    EXPECT_EQ(back.score, "-1390");
    EXPECT_EQ(back.level, "3");
    EXPECT_EQ(back.record_sha256, claim.claim.record_sha256);
    EXPECT_EQ(back.screen_sha256, claim.claim.screen_sha256);
}

}  // namespace
}  // namespace karomix::host
