/*
 * Turns script text into timed events and events back into text. parse_script cuts the text into
 * lines and hands each to parse_script_line, which carries the state between lines in a
 * ScriptPlace: line number, previous time, settings seen and the running hash of a replay. One
 * ScriptPlace must therefore see the lines of one script in order, with finish_script called after
 * the last. parse_event and its helpers read what follows the time; script_line and checksum_line
 * write the forms that the parser accepts. Bad input ends in a ScriptError that carries the line
 * number.
 */
#include "host/session/script.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "host/session/shown_text.h"

namespace karomix::host {

namespace {

constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;
// Fits easily in 64 bits: a day is 86'400 * 10^9, about 8.6 * 10^13 nanoseconds.
constexpr std::int64_t latest_nanoseconds = latest_script_seconds * nanoseconds_per_second;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view skip_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    return text;
}

// Splits off the first word; `rest` keeps what follows it, blanks included.
std::string_view next_word(std::string_view& rest) {
    // At the end of the text the word is empty, which callers take as "no more words". The views
    // point into the caller's line, so they must not outlive it.
    rest = skip_blanks(rest);
    std::size_t end = 0;
    while (end < rest.size() && !is_blank(rest[end])) ++end;
    const std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    return word;
}

std::vector<std::string_view> words_of(std::string_view rest) {
    std::vector<std::string_view> words;
    for (std::string_view word = next_word(rest); !word.empty(); word = next_word(rest)) words.push_back(word);
    return words;
}

// No digits at all give 0 and true, which lets parse_seconds take "3." and ".25". Overflow is not
// checked here: callers limit the length first, to 9 or 12 digits. A sign is refused like any
// other non-digit.
bool parse_digits(std::string_view digits, std::int64_t* value) {
    *value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        *value = *value * 10 + (c - '0');
    }
    return true;
}

// "12", "4.5", ".25", "3." in nanoseconds; at most nine digits either side of the point.
bool parse_seconds(std::string_view text, std::int64_t* nanoseconds) {
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
    if (whole.empty() && fraction.empty()) return false;
    // Nine digits keep the sum below in range: at most 999'999'999 * 10^9 plus a fraction, about
    // 10^18, where 64 bits hold about 9.2 * 10^18. It also means no fraction is finer than a
    // nanosecond.
    if (whole.size() > 9 || fraction.size() > 9) return false;
    std::int64_t seconds = 0, fraction_value = 0;
    if (!parse_digits(whole, &seconds) || !parse_digits(fraction, &fraction_value)) return false;
    // Scales the fraction by the places it lacks: "4.5" reads 5, multiplied by ten eight times to
    // 500'000'000, which gives 4'500'000'000 in all. For ".05" the value is also 5, but only seven
    // places are lacking.
    for (std::size_t i = fraction.size(); i < 9; ++i) fraction_value *= 10;
    *nanoseconds = seconds * nanoseconds_per_second + fraction_value;
    return true;
}

std::string seconds_text(std::int64_t nanoseconds) {
    std::string fraction = std::to_string(nanoseconds % nanoseconds_per_second);
    // The zeros in front must come back before those at the end go: 4'050'000'000 leaves
    // "50000000", padded to "050000000" and trimmed to "05", so the text is "4.05" and not "4.5".
    // A whole second loses the fraction and the point with it.
    fraction.insert(0, 9 - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    std::string text = std::to_string(nanoseconds / nanoseconds_per_second);
    if (!fraction.empty()) text += "." + fraction;
    return text;
}

// The backslash escapes of `type` and of a record's name: \n, \t, \\.
std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        // The backslash is escaped as well, so a typed backslash followed by n comes back as those
        // two characters and not as Enter.
        out += c == '\n' ? std::string("\\n") : c == '\t' ? std::string("\\t") : c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    return out;
}

std::string type_text(std::int64_t line, std::string_view raw) {
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '\\') {
            // A backslash at the very end gives '\0' here and falls to the error below; substr(i +
            // 1, 1) is then empty rather than out of range, since i + 1 equals the size.
            const char next = i + 1 < raw.size() ? raw[i + 1] : '\0';
            switch (next) {
            case 'n': c = '\n'; break;
            case 't': c = '\t'; break;
            case '\\': c = '\\'; break;
            default:
                throw ScriptError(line, "type: unknown escape '\\" + shown(raw.substr(i + 1, 1)) +
                                            "' (\\n is Enter, \\t Tab, \\\\ a backslash)");
            }
            // Steps over the letter of the escape, or it would be typed as well.
            ++i;
        } else if (!machine::host_key_for_character(c)) {
            throw ScriptError(line, "type: no key types the byte " + std::to_string(static_cast<unsigned char>(c)));
        }
        text += c;
    }
    if (text.empty()) throw ScriptError(line, "type: missing text");
    return text;
}

bool is_capture_name(std::string_view name) {
    // The characters allowed below include the dot, so the two folder names made of dots alone
    // need their own test. No slash gets through, which keeps the name a single path component.
    if (name.empty() || name == "." || name == "..") return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == '-';
    });
}

void expect_count(std::int64_t line, std::string_view event, const std::vector<std::string_view>& words,
                  std::size_t count, std::string_view what) {
    // Callers index `words` right after this returns, so too few words must throw before they do.
    if (words.size() < count) throw ScriptError(line, std::string(event) + ": missing " + std::string(what));
    if (words.size() > count) {
        throw ScriptError(line, std::string(event) + ": too many arguments (expected " +
                                    (count == 0 ? std::string("none") : std::string(what)) + ")");
    }
}

int parse_coordinate(std::int64_t line, std::string_view word) {
    int value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    // from_chars stops at the first character that does not fit, so "12px" gives 12 with `end`
    // short of the word's end; comparing `end` refuses it. A minus is read, a leading plus is not.
    // The range is that of a signed 16-bit number.
    if (error != std::errc() || end != word.data() + word.size() || value < -32768 || value > 32767) {
        throw ScriptError(line, "mouse: bad coordinate '" + shown(word) + "' (a whole number of pixels)");
    }
    return value;
}

bool is_printable_word(std::string_view word) {
    // Bytes from 0x80 up fail whether char is signed or not: negative they are not above ' ',
    // positive they are not below 0x7F.
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

// Lower case only, the form checksum_line writes, so a hash has one spelling and can be compared
// as text.
bool is_sha256_hex(std::string_view word) {
    return word.size() == 64 && std::all_of(word.begin(), word.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// A whole number in 0..limit.
bool parse_bounded(std::string_view word, std::int64_t limit, std::int64_t* value) {
    // Twelve digits cannot overflow 64 bits. Leading zeros count towards the twelve, and a
    // negative number is refused because its sign is no digit.
    if (word.empty() || word.size() > 12 || !parse_digits(word, value)) return false;
    return *value <= limit;
}

void parse_moves(std::int64_t line, const std::vector<std::string_view>& words, ScriptEvent& event) {
    if (words.size() < 2 || (words.size() - 2) % 3 != 0) {
        throw ScriptError(line, "moves: expected X Y, then DT DX DY for each further step");
    }
    if ((words.size() - 2) / 3 + 1 > max_moves_per_line) {
        throw ScriptError(line, "moves: more than " + std::to_string(max_moves_per_line) + " steps on one line");
    }
    // The first step takes the line's own time and an absolute position; the others add to it. At
    // time T, "moves 10 20 5 1 -2" gives (10, 20) at T and (11, 18) at T + 5 counts.
    MouseStep step{event.time, parse_coordinate(line, words[0]), parse_coordinate(line, words[1])};
    event.path.push_back(step);
    for (std::size_t i = 2; i < words.size(); i += 3) {
        std::int64_t wait = 0;
        if (!parse_bounded(words[i], machine::timer_hz * 60, &wait)) {
            throw ScriptError(line, "moves: bad wait '" + shown(words[i]) + "' (timer counts, 0 to a minute)");
        }
        step.time += wait;
        // A move relative to the last, signed; the sum stays a coordinate.
        for (int axis = 0; axis < 2; ++axis) {
            const std::string_view word = words[i + 1 + axis];
            int delta = 0;
            const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), delta);
            int& coordinate = axis == 0 ? step.x : step.y;
            // 65535 is the distance between the two ends of the coordinate range, so no valid step
            // is longer. Testing `delta` first also keeps the sum that follows from overflowing an
            // int.
            if (error != std::errc() || end != word.data() + word.size() || delta < -65535 || delta > 65535 ||
                coordinate + delta < -32768 || coordinate + delta > 32767) {
                throw ScriptError(line, "moves: bad step '" + shown(word) + "' (a whole number of pixels)");
            }
            coordinate += delta;
        }
        event.path.push_back(step);
    }
    // Waits are never negative, so the last step is the latest and one test covers the whole path.
    if (step.time > latest_script_seconds * machine::timer_hz) {
        throw ScriptError(line, "moves: goes past a day, the longest a script runs");
    }
}

void parse_setting(std::int64_t line, const std::vector<std::string_view>& words, ScriptEvent& event) {
    const std::string_view name = words.empty() ? std::string_view{} : words[0];
    if (name.empty()) throw ScriptError(line, "set: missing NAME VALUE");
    if (std::find(std::begin(script_setting_names), std::end(script_setting_names), name) ==
        std::end(script_setting_names)) {
        throw ScriptError(line, "set: unknown setting '" + shown(name) +
                                    "' (clock, speed, mouse, input, output, rules, build, record)");
    }
    if (name == "build") {
        expect_count(line, "set build", words, 3, "VERSION COMMIT");
    } else {
        // Guarantees words[1] below, as the count of three does words[2] for `build`.
        expect_count(line, "set", words, 2, "NAME VALUE");
    }
    // Values go into messages as they are: printable characters only.
    for (std::size_t i = 1; i < words.size(); ++i) {
        // Only the form is checked at this point. Apart from `rules` and `record`, whose values
        // are tested below, a value that is out of range is found when apply_script_settings runs.
        if (!is_printable_word(words[i])) throw ScriptError(line, "set: bad value '" + shown(words[i]) + "'");
    }
    event.action = ScriptAction::set;
    event.text = name;
    event.value = words[1];
    // The two words become one value with a single blank between them, so script_line writes them
    // back as the same two words.
    if (name == "build") event.value += " " + std::string(words[2]);
    if (name == "rules") {
        std::int64_t rules = 0;
        if (!parse_bounded(event.value, 999'999'999, &rules)) {
            throw ScriptError(line, "set rules: bad version '" + shown(event.value) + "' (a whole number)");
        }
        // Equality, not a minimum: a replay recorded under older rules is refused just as one from
        // newer rules is.
        if (rules != replay_rules_version) {
            throw ScriptError(line, "set rules " + event.value + ": this build plays rules " +
                                        std::to_string(replay_rules_version) + " only");
        }
    }
    if (name == "record" && event.value != "none" && !base64_decode(event.value)) {
        throw ScriptError(line, "set record: expected the record's bytes in base64, or none");
    }
}

void parse_claim(std::int64_t line, std::string_view rest, ScriptEvent& event) {
    // `event.time` is the line's.
    std::string_view fields[4];
    // A missing field comes out empty and fails the tests below, so the words need no counting.
    // What is left in `rest` is the blank before the name and the name itself.
    for (std::string_view& field : fields) field = next_word(rest);
    if (!is_sha256_hex(fields[0]) || !is_sha256_hex(fields[1])) {
        throw ScriptError(line, "record: expected two SHA-256s in hexadecimal, the score, the level and the name");
    }
    if (!is_printable_word(fields[2]) || !is_printable_word(fields[3])) {
        throw ScriptError(line, "record: expected the score and the level after the SHA-256s");
    }
    // Only the separating blank goes; further blanks belong to the name. script_line writes that
    // blank even when the name is empty.
    if (!rest.empty()) rest.remove_prefix(1);
    event.action = ScriptAction::record;
    event.claim.time = event.time;
    event.claim.record_sha256 = fields[0];
    event.claim.screen_sha256 = fields[1];
    event.claim.score = fields[2];
    event.claim.level = fields[3];
    // The name as typed, escaped as `type` is; it may be empty.
    for (std::size_t i = 0; i < rest.size(); ++i) {
        char c = rest[i];
        // The cast matters where char is signed: a byte such as 0xE9 would be negative and taken
        // for a control byte. A tab or line feed in a name has to come as an escape.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) throw ScriptError(line, "record: a control byte in the name");
        if (c == '\\') {
            const char next = i + 1 < rest.size() ? rest[i + 1] : '\0';
            if (next != 'n' && next != 't' && next != '\\') throw ScriptError(line, "record: unknown escape in the name");
            c = next == 'n' ? '\n' : next == 't' ? '\t' : '\\';
            ++i;
        }
        event.claim.name += c;
    }
}

ScriptEvent parse_event(std::int64_t line, machine::Counts time, std::string_view rest) {
    ScriptEvent event;
    event.line = line;
    event.time = time;
    const std::string_view name = next_word(rest);
    if (name.empty()) throw ScriptError(line, "missing event after the time");
    // Handled before the line is split into words, because splitting would lose blanks that are to
    // be typed: "type", two blanks and "a" types a blank and then an a.
    if (name == "type") {
        // The text starts after one blank; further blanks are typed.
        if (!rest.empty()) rest.remove_prefix(1);
        event.action = ScriptAction::type;
        event.text = type_text(line, rest);
        return event;
    }
    // words_of works on its own copy of the view, so `rest` still holds everything after the
    // event's name when parse_claim reads it.
    const std::vector<std::string_view> words = words_of(rest);
    if (name == "down" || name == "up" || name == "press") {
        expect_count(line, name, words, 1, "key name");
        const auto key = machine::host_key_from_name(words[0]);
        if (!key) throw ScriptError(line, "unknown key '" + shown(words[0]) + "'");
        event.action = name == "down" ? ScriptAction::key_down
                       : name == "up" ? ScriptAction::key_up
                                      : ScriptAction::key_press;
        event.key = *key;
    } else if (name == "mouse") {
        expect_count(line, name, words, 2, "X Y");
        event.action = ScriptAction::mouse_move;
        event.x = parse_coordinate(line, words[0]);
        event.y = parse_coordinate(line, words[1]);
    } else if (name == "button") {
        expect_count(line, name, words, 2, "left|right|middle down|up");
        event.action = ScriptAction::mouse_button;
        static const std::string_view buttons[] = {"left", "right", "middle"};
        const auto found = std::find(std::begin(buttons), std::end(buttons), words[0]);
        if (found == std::end(buttons)) {
            throw ScriptError(line, "button: unknown button '" + shown(words[0]) + "' (left, right, middle)");
        }
        // The index is the button number: 0 left, 1 right, 2 middle. script_line looks its word up
        // in a table of the same order, so the two tables must change together.
        event.button = static_cast<int>(found - std::begin(buttons));
        if (words[1] != "down" && words[1] != "up") {
            throw ScriptError(line, "button: expected down or up, got '" + shown(words[1]) + "'");
        }
        event.down = words[1] == "down";
    } else if (name == "shot") {
        expect_count(line, name, words, 1, "capture name");
        if (!is_capture_name(words[0])) {
            throw ScriptError(line, "shot: bad name '" + shown(words[0]) +
                                        "' (letters, digits, '.', '_' and '-' only)");
        }
        event.action = ScriptAction::shot;
        event.text = words[0];
    } else if (name == "quit" || name == "command-end") {
        expect_count(line, name, words, 0, "");
        event.action = name == "quit" ? ScriptAction::quit : ScriptAction::command_end;
    } else if (name == "set") {
        parse_setting(line, words, event);
    } else if (name == "moves") {
        event.action = ScriptAction::moves;
        parse_moves(line, words, event);
    } else if (name == "record") {
        parse_claim(line, rest, event);
    } else {
        throw ScriptError(line, "unknown event '" + shown(name) + "'");
    }
    return event;
}

// Called once no further `set` line can come: at the first other event, or at the checksum line of
// a replay that has none. A setting still absent then stays absent.
void check_replay_settings(const ScriptPlace& place, std::int64_t line) {
    for (std::string_view name : replay_required_settings) {
        const bool seen = std::any_of(place.settings_seen.begin(), place.settings_seen.end(),
                                      [&](const auto& s) { return s.first == name; });
        if (!seen) throw ScriptError(line, "the replay has no 'set " + std::string(name) + "' line before its events");
    }
}

void read_header(std::string_view content, ScriptPlace& place) {
    // Any other first line makes this an ordinary script: `replay` is left as it is, and neither
    // the checksum nor the full set of settings is required.
    if (!content.starts_with(replay_header_prefix)) return;
    const std::string_view version = content.substr(replay_header_prefix.size());
    // Compared as text, so the rest of the line must be exactly the number; "01" or a blank after
    // it is refused.
    if (version != std::to_string(replay_format_version)) {
        throw ScriptError(1, "a replay of format " + shown(version) + ": this build reads format " +
                                 std::to_string(replay_format_version));
    }
    place.replay = true;
}

}  // namespace

std::optional<ScriptEvent> parse_script_line(std::string_view content, ScriptPlace& place) {
    // Counted before anything can throw or return, so comments and empty lines keep the numbers in
    // messages in step with the file.
    const std::int64_t line = ++place.line;
    if (line == 1 && content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);  // a byte-order mark
    // Done before the line is hashed, which adds a plain LF: a replay whose lines were converted
    // to CR LF still matches its checksum.
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    if (content.size() > max_script_line_bytes) {
        throw ScriptError(line, "line longer than " + std::to_string(max_script_line_bytes) + " bytes");
    }
    // Lines that end in CR alone would read as one comment: the event lines
    // refuse the byte by themselves.
    if (const std::string_view kept = skip_blanks(content);
        (kept.empty() || kept.front() == '#') && content.find('\r') != std::string_view::npos) {
        throw ScriptError(line, "a carriage return inside the line (lines end in LF or CR LF)");
    }
    if (place.checksum_seen) throw ScriptError(line, "a line after the replay's checksum line");
    // Must come before the hashing below: it sets `replay`, and the header line is itself part of
    // what the checksum covers.
    if (line == 1) read_header(content, place);
    if (place.replay) {
        if (content.starts_with("checksum")) {
            // checksum_line finishes a copy of the hash, which at this point covers the lines
            // above and not this one. The whole line is compared, so a trailing blank or
            // upper-case digits fail too.
            if (std::string(content) + "\n" != checksum_line(place.lines_hash)) {
                throw ScriptError(line, "the checksum does not match the lines above it (the file was changed "
                                        "or damaged)");
            }
            // A replay without a single event gets here with its settings still unchecked.
            if (!place.settings_done) check_replay_settings(place, line);
            place.checksum_seen = true;
            return std::nullopt;
        }
        place.lines_hash.add(content);
        place.lines_hash.add("\n");
    }
    content = skip_blanks(content);
    // Comments and empty lines give no event and leave the previous time alone, but in a replay
    // they were hashed above, so editing a comment breaks the checksum.
    if (content.empty() || content.front() == '#') return std::nullopt;

    const std::string_view time_word = next_word(content);
    const bool relative = time_word.front() == '+';
    std::int64_t nanoseconds = 0;
    if (!parse_seconds(relative ? time_word.substr(1) : time_word, &nanoseconds)) {
        throw ScriptError(line, "bad time '" + shown(time_word) +
                                    "' (seconds such as 4.5, or +0.25 after the previous line)");
    }
    const std::int64_t previous = place.previous_nanoseconds;
    // After a line at 4.5, "+0.25" gives 4.75 seconds. The sum cannot overflow: the previous time
    // is at most a day and the number read stays near 10^18.
    if (relative) nanoseconds += previous;
    if (nanoseconds > latest_nanoseconds) {
        throw ScriptError(line, "time " + shown(time_word) + " goes past " + seconds_text(latest_nanoseconds) +
                                    " seconds (a day, the longest a script runs)");
    }
    if (!relative && nanoseconds < previous) {
        throw ScriptError(line, "time " + shown(time_word) + " goes back before the previous line's " +
                                    seconds_text(previous));
    }
    // Counts the run of event lines at one time: three lines at 4.5 give 1, 2 and 3, and a line at
    // 4.6 starts again at 1. `set` lines count as well, since they all stand at time 0.
    place.lines_at_previous_time = nanoseconds == previous && place.line > 1 ? place.lines_at_previous_time + 1 : 1;
    if (place.lines_at_previous_time > max_lines_at_one_time) {
        throw ScriptError(line, "more than " + std::to_string(max_lines_at_one_time) + " lines at one time");
    }
    place.previous_nanoseconds = nanoseconds;
    ScriptEvent event = parse_event(line, machine::counts_from_nanoseconds(nanoseconds), content);
    // Settings come first, at machine start.
    if (event.action != ScriptAction::set) {
        // The first event that is no setting closes the settings for good. The flag keeps the
        // check to that one event and makes a later `set` line an error, even at time 0.
        if (place.replay && !place.settings_done) check_replay_settings(place, line);
        place.settings_done = true;
    } else if (place.settings_done || nanoseconds != 0) {
        throw ScriptError(line, "set: only at time 0, before any other event");
    } else {
        // The list stays short: parse_setting lets only known names through, and each can be added
        // once.
        for (const auto& [name, earlier] : place.settings_seen) {
            if (name == event.text) {
                throw ScriptError(line, "set " + name + ": given a second time (first on line " +
                                            std::to_string(earlier) + ")");
            }
        }
        place.settings_seen.emplace_back(event.text, line);
    }
    return event;
}

void finish_script(const ScriptPlace& place) {
    // Only the caller knows that no line follows, so a cut replay is noticed here. Code that feeds
    // parse_script_line itself has to call this after its last line; for an ordinary script it
    // does nothing.
    if (place.replay && !place.checksum_seen) {
        throw ScriptError(place.line, "the replay ends without its checksum line (the file is cut short)");
    }
}

std::vector<ScriptEvent> parse_script(std::string_view text) {
    std::vector<ScriptEvent> events;
    ScriptPlace place;
    while (!text.empty()) {
        // A last line without LF is taken whole, and an LF at the end of the text adds no empty
        // line after it. The first error leaves by exception, so no partial list of events is
        // returned.
        const std::size_t end = text.find('\n');
        const std::string_view content = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (auto event = parse_script_line(content, place)) events.push_back(std::move(*event));
    }
    finish_script(place);
    return events;
}

std::string script_line(const ScriptEvent& event) {
    // Seconds to nine places: a count is 838 ns, so the reader rounds back to the same count.
    const std::int64_t whole = event.time / machine::timer_hz;
    const std::int64_t rest = event.time % machine::timer_hz;
    const std::int64_t nanoseconds =
        whole * nanoseconds_per_second + (rest * nanoseconds_per_second + machine::timer_hz / 2) / machine::timer_hz;
    std::string line = seconds_text(nanoseconds) + " ";
    static const char* const buttons[] = {"left", "right", "middle"};
    switch (event.action) {
    case ScriptAction::key_down: line += "down " + std::string(machine::host_key_name(event.key)); break;
    case ScriptAction::key_up: line += "up " + std::string(machine::host_key_name(event.key)); break;
    case ScriptAction::key_press: line += "press " + std::string(machine::host_key_name(event.key)); break;
    case ScriptAction::type: line += "type " + escaped(event.text); break;
    case ScriptAction::mouse_move: line += "mouse " + std::to_string(event.x) + " " + std::to_string(event.y); break;
    case ScriptAction::mouse_button:
        // The button must be 0 to 2, as parse_event gives it; the table is indexed without a
        // check.
        line += std::string("button ") + buttons[event.button] + (event.down ? " down" : " up");
        break;
    case ScriptAction::shot: line += "shot " + event.text; break;
    case ScriptAction::quit: line += "quit"; break;
    case ScriptAction::set: line += "set " + event.text + " " + event.value; break;
    case ScriptAction::command_end: line += "command-end"; break;
    case ScriptAction::moves: {
        const MouseStep* last = nullptr;
        // The reverse of parse_moves: (10, 20), then (11, 18) five counts later, becomes "moves 10
        // 20 5 1 -2". The first step's own time is not written, so it must equal the event's, and
        // the path needs at least one step, or the word `moves` would be absent.
        for (const MouseStep& step : event.path) {
            line += last ? " " + std::to_string(step.time - last->time) + " " + std::to_string(step.x - last->x) + " " +
                               std::to_string(step.y - last->y)
                         : "moves " + std::to_string(step.x) + " " + std::to_string(step.y);
            last = &step;
        }
        break;
    }
    case ScriptAction::record:
        // The name goes last because it may hold blanks or be empty. The score and the level are
        // split at blanks when read, so each must be one printable word.
        line += "record " + event.claim.record_sha256 + " " + event.claim.screen_sha256 + " " + event.claim.score +
                " " + event.claim.level + " " + escaped(event.claim.name);
        break;
    }
    return line + "\n";
}

// Takes the hash by value: finish runs on the copy, and the caller can go on adding lines to its
// own. That lets a session yield a complete replay while it is still being recorded.
std::string checksum_line(Sha256 lines) {
    std::string line = "checksum ";
    static const char digits[] = "0123456789abcdef";
    for (std::uint8_t byte : lines.finish()) {
        // High half first: the byte 0xA7 gives 10 and 7, written "a7".
        line += digits[byte >> 4];
        line += digits[byte & 15];
    }
    return line + "\n";
}

}  // namespace karomix::host
