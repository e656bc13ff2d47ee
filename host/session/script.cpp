#include "host/session/script.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "host/session/shown_text.h"

namespace karomix::host {

namespace {

constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;
constexpr std::int64_t latest_nanoseconds = latest_script_seconds * nanoseconds_per_second;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view skip_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    return text;
}

// Splits off the first word; `rest` keeps what follows it, blanks included.
std::string_view next_word(std::string_view& rest) {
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
    if (whole.size() > 9 || fraction.size() > 9) return false;
    std::int64_t seconds = 0, fraction_value = 0;
    if (!parse_digits(whole, &seconds) || !parse_digits(fraction, &fraction_value)) return false;
    for (std::size_t i = fraction.size(); i < 9; ++i) fraction_value *= 10;
    *nanoseconds = seconds * nanoseconds_per_second + fraction_value;
    return true;
}

std::string seconds_text(std::int64_t nanoseconds) {
    std::string fraction = std::to_string(nanoseconds % nanoseconds_per_second);
    fraction.insert(0, 9 - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    std::string text = std::to_string(nanoseconds / nanoseconds_per_second);
    if (!fraction.empty()) text += "." + fraction;
    return text;
}

std::string type_text(int line, std::string_view raw) {
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '\\') {
            const char next = i + 1 < raw.size() ? raw[i + 1] : '\0';
            switch (next) {
            case 'n': c = '\n'; break;
            case 't': c = '\t'; break;
            case '\\': c = '\\'; break;
            default:
                throw ScriptError(line, "type: unknown escape '\\" + shown(raw.substr(i + 1, 1)) +
                                            "' (\\n is Enter, \\t Tab, \\\\ a backslash)");
            }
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
    if (name.empty() || name == "." || name == "..") return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == '-';
    });
}

void expect_count(int line, std::string_view event, const std::vector<std::string_view>& words,
                  std::size_t count, std::string_view what) {
    if (words.size() < count) throw ScriptError(line, std::string(event) + ": missing " + std::string(what));
    if (words.size() > count) {
        throw ScriptError(line, std::string(event) + ": too many arguments (expected " +
                                    (count == 0 ? std::string("none") : std::string(what)) + ")");
    }
}

int parse_coordinate(int line, std::string_view word) {
    int value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size() || value < -32768 || value > 32767) {
        throw ScriptError(line, "mouse: bad coordinate '" + shown(word) + "' (a whole number of pixels)");
    }
    return value;
}

ScriptEvent parse_event(int line, machine::Counts time, std::string_view rest) {
    ScriptEvent event;
    event.line = line;
    event.time = time;
    const std::string_view name = next_word(rest);
    if (name.empty()) throw ScriptError(line, "missing event after the time");
    if (name == "type") {
        // The text starts after one blank; further blanks are typed.
        if (!rest.empty()) rest.remove_prefix(1);
        event.action = ScriptAction::type;
        event.text = type_text(line, rest);
        return event;
    }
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
        expect_count(line, name, words, 2, "NAME VALUE");
        if (std::find(std::begin(script_setting_names), std::end(script_setting_names), words[0]) ==
            std::end(script_setting_names)) {
            throw ScriptError(line, "set: unknown setting '" + shown(words[0]) +
                                        "' (clock, speed, mouse, input, output)");
        }
        // Values go into messages as they are: printable characters only.
        if (!std::all_of(words[1].begin(), words[1].end(), [](char c) { return c > ' ' && c < 0x7F; })) {
            throw ScriptError(line, "set: bad value '" + shown(words[1]) + "'");
        }
        event.action = ScriptAction::set;
        event.text = words[0];
        event.value = words[1];
    } else {
        throw ScriptError(line, "unknown event '" + shown(name) + "'");
    }
    return event;
}

}  // namespace

machine::Counts counts_from_nanoseconds(std::int64_t nanoseconds) {
    const std::int64_t seconds = nanoseconds / nanoseconds_per_second;
    const std::int64_t rest = nanoseconds % nanoseconds_per_second;
    return seconds * machine::timer_hz + (rest * machine::timer_hz + nanoseconds_per_second / 2) / nanoseconds_per_second;
}

std::optional<ScriptEvent> parse_script_line(std::string_view content, ScriptPlace& place) {
    const int line = ++place.line;
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    content = skip_blanks(content);
    if (content.empty() || content.front() == '#') return std::nullopt;

    const std::string_view time_word = next_word(content);
    const bool relative = time_word.front() == '+';
    std::int64_t nanoseconds = 0;
    if (!parse_seconds(relative ? time_word.substr(1) : time_word, &nanoseconds)) {
        throw ScriptError(line, "bad time '" + shown(time_word) +
                                    "' (seconds such as 4.5, or +0.25 after the previous line)");
    }
    const std::int64_t previous = place.previous_nanoseconds;
    if (relative) nanoseconds += previous;
    if (nanoseconds > latest_nanoseconds) {
        throw ScriptError(line, "time " + shown(time_word) + " goes past " + seconds_text(latest_nanoseconds) +
                                    " seconds (a day, the longest a script runs)");
    }
    if (!relative && nanoseconds < previous) {
        throw ScriptError(line, "time " + shown(time_word) + " goes back before the previous line's " +
                                    seconds_text(previous));
    }
    place.previous_nanoseconds = nanoseconds;
    ScriptEvent event = parse_event(line, counts_from_nanoseconds(nanoseconds), content);
    // Settings come first, at machine start.
    if (event.action != ScriptAction::set) {
        place.settings_done = true;
    } else if (place.settings_done || nanoseconds != 0) {
        throw ScriptError(line, "set: only at time 0, before any other event");
    }
    return event;
}

std::vector<ScriptEvent> parse_script(std::string_view text) {
    std::vector<ScriptEvent> events;
    ScriptPlace place;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view content = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (auto event = parse_script_line(content, place)) events.push_back(std::move(*event));
    }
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
    case ScriptAction::type:
        line += "type ";
        for (char c : event.text) {
            line += c == '\n' ? std::string("\\n") : c == '\t' ? std::string("\\t") : c == '\\' ? std::string("\\\\") : std::string(1, c);
        }
        break;
    case ScriptAction::mouse_move: line += "mouse " + std::to_string(event.x) + " " + std::to_string(event.y); break;
    case ScriptAction::mouse_button:
        line += std::string("button ") + buttons[event.button] + (event.down ? " down" : " up");
        break;
    case ScriptAction::shot: line += "shot " + event.text; break;
    case ScriptAction::quit: line += "quit"; break;
    case ScriptAction::set: line += "set " + event.text + " " + event.value; break;
    case ScriptAction::command_end: line += "command-end"; break;
    }
    return line + "\n";
}

}  // namespace karomix::host
