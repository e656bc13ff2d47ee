#include "console/line_input.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "console/screen.h"
#include "console/text_output.h"
#include "context/error.h"
#include "context/system.h"
#include "devices/keys.h"
#include "devices/tones.h"
#include "machine/machine.h"

namespace karomix {

namespace {

constexpr std::size_t longest_line = 255;
// Type-ahead is entered at most this many characters at a time.
constexpr std::size_t longest_group = 16;
constexpr int columns = machine::text_columns;
constexpr int past_last_column = columns + 1;
// A line of 255 characters starting in column 81 reaches into a fifth row.
constexpr int most_rows = (columns + longest_line) / columns + 1;

// BIOS cursor shapes on the 8-line scale.
constexpr std::uint8_t overwrite_cursor_start = 7;
constexpr std::uint8_t insert_cursor_start = 4;
constexpr std::uint8_t cursor_end = 7;

constexpr std::uint8_t bell_character = 7;

enum class Action : std::uint8_t {
    ignore,
    bell,
    enter_character,
    end_input,
    backspace,
    delete_character,
    left,
    right,
    home,
    end,
    word_left,
    word_right,
    delete_to_end,
    clear_line,
    toggle_insert,
    tab,
    break_input,
};

struct Binding {
    Action action = Action::ignore;
    bool ends_insert = false;
};

// Keys with a character code below 32, by that code (the Ctrl+letter aliases).
constexpr std::array<Binding, 32> control_keys = {{
    {Action::ignore, false},           // 0: handled as a key without a character
    {Action::enter_character, false},  // Ctrl+A
    {Action::word_left, true},         // Ctrl+B
    {Action::break_input, true},       // Ctrl+C
    {Action::enter_character, false},  // Ctrl+D
    {Action::delete_to_end, true},     // Ctrl+E
    {Action::word_right, true},        // Ctrl+F
    {Action::bell, false},             // Ctrl+G
    {Action::backspace, false},        // Backspace, Ctrl+H
    {Action::tab, false},              // Tab, Ctrl+I
    {Action::ignore, true},            // Ctrl+J, line feed
    {Action::home, true},              // Ctrl+K
    {Action::bell, false},             // Ctrl+L
    {Action::end_input, true},         // Enter, Ctrl+M
    {Action::end, true},               // Ctrl+N
    {Action::enter_character, false},  // Ctrl+O
    {Action::enter_character, false},  // Ctrl+P
    {Action::enter_character, false},  // Ctrl+Q
    {Action::toggle_insert, false},    // Ctrl+R
    {Action::enter_character, false},  // Ctrl+S
    {Action::ignore, false},           // Ctrl+T: no function-key label line is kept
    {Action::clear_line, true},        // Ctrl+U
    {Action::enter_character, false},  // Ctrl+V
    {Action::enter_character, false},  // Ctrl+W
    {Action::enter_character, false},  // Ctrl+X
    {Action::enter_character, false},  // Ctrl+Y
    {Action::enter_character, false},  // Ctrl+Z
    {Action::clear_line, true},        // Esc
    {Action::right, true},             // Ctrl+backslash
    {Action::left, true},              // Ctrl+]
    {Action::bell, false},             // Ctrl+^
    {Action::bell, false},             // Ctrl+_
}};

struct ScanRange {
    std::uint8_t first, last;
    Binding binding;
};

// Keys without a character, by scan code. Every key that has a two-byte key
// code and no editing function sounds the bell; any scan code not listed is
// ignored.
constexpr std::array<ScanRange, 27> scan_keys = {{
    {0x47, 0x47, {Action::home, true}},
    {0x4B, 0x4B, {Action::left, true}},
    {0x4D, 0x4D, {Action::right, true}},
    {0x4F, 0x4F, {Action::end, true}},
    {0x52, 0x52, {Action::toggle_insert, false}},
    {0x53, 0x53, {Action::delete_character, false}},
    {0x73, 0x73, {Action::word_left, true}},
    {0x74, 0x74, {Action::word_right, true}},
    {0x75, 0x75, {Action::delete_to_end, true}},
    {0x3B, 0x44, {Action::ignore, false}},  // F1..F10
    {0x85, 0x86, {Action::ignore, false}},  // F11, F12
    {0x48, 0x49, {Action::bell, false}},    // Up, PgUp
    {0x50, 0x51, {Action::bell, false}},    // Down, PgDn
    {0x76, 0x77, {Action::bell, false}},    // Ctrl+PgDn, Ctrl+Home
    {0x72, 0x72, {Action::bell, false}},    // Ctrl+PrtSc
    {0x84, 0x84, {Action::bell, false}},    // Ctrl+PgUp
    {0x03, 0x03, {Action::bell, false}},    // Ctrl+2
    {0x0F, 0x0F, {Action::bell, false}},    // Shift+Tab
    {0x10, 0x19, {Action::bell, false}},    // Alt+Q..P
    {0x1E, 0x26, {Action::bell, false}},    // Alt+A..L
    {0x2C, 0x32, {Action::bell, false}},    // Alt+Z..M
    {0x78, 0x83, {Action::bell, false}},    // Alt+1..0, Alt+-, Alt+=
    {0x54, 0x5D, {Action::bell, false}},    // Shift+F1..F10
    {0x5E, 0x67, {Action::bell, false}},    // Ctrl+F1..F10
    {0x68, 0x71, {Action::bell, false}},    // Alt+F1..F10
    {0x87, 0x8C, {Action::bell, false}},    // Shift, Ctrl, Alt with F11, F12
    {0x00, 0x00, {Action::break_input, true}},  // the entry Ctrl+Break leaves in the buffer
}};

struct Key {
    std::uint8_t character = 0;
    std::uint8_t scan = 0;
    bool from_keyboard = true;
};

Key key_of_word(std::uint16_t word) {
    Key key{static_cast<std::uint8_t>(word & 0xFF), static_cast<std::uint8_t>(word >> 8), true};
    // The extended service marks the keys of the separate cursor block with E0h
    // (and some with F0h) in place of a character.
    if ((key.character == 0xE0 || key.character == 0xF0) && key.scan != 0) key.character = 0;
    return key;
}

Binding binding_of(const Key& key) {
    if (key.character >= 32) return {Action::enter_character, false};
    if (key.character != 0) return control_keys[key.character];
    // A NUL byte of redirected input is not the break entry.
    if (!key.from_keyboard) return {Action::ignore, false};
    for (const ScanRange& range : scan_keys) {
        if (key.scan >= range.first && key.scan <= range.last) return range.binding;
    }
    return {Action::ignore, false};
}

bool is_word_character(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The console bell: never cuts into a tone that is sounding.
void sound_bell(System& system) {
    system.machine.wait_until([&] { return !tones_active(system); });
    machine::dos_console_output(system.machine, bell_character);
}

// Where the line stands on the screen. The line runs through consecutive cells
// from its first cell; it is cut into segments of one screen row each. A
// segment's row is known once something has been drawn on it: a line end from
// the bottom rows scrolls the area, which moves the segments above.
class LineView {
public:
    LineView(System& system, std::source_location where)
        : system_(system), where_(where), offset_(system.console.column - 1) {
        rows_[0] = system.console.row;
    }

    struct Cell {
        int row;
        int column;     // 1..80, or 81 on the row before a segment not drawn yet
    };

    // The text position of the cell of line index `index`.
    Cell cell_of(std::size_t index) const {
        const int linear = offset_ + static_cast<int>(index);
        const int segment = linear / columns;
        if (segment < known_) return {rows_[segment], linear % columns + 1};
        return {rows_[segment - 1], past_last_column};
    }

    // Redraws `line` from its first character that differs from what is shown,
    // with blanks over the cells it no longer covers.
    void update(const Text& line) {
        std::size_t from = 0;
        while (from < line.size() && from < shown_.size() && line[from] == shown_[from]) ++from;
        const std::size_t to = std::max(line.size(), shown_.size());
        std::size_t index = from;
        while (index < to) {
            const int linear = offset_ + static_cast<int>(index);
            const int segment = linear / columns;
            const int column = linear % columns + 1;
            const std::size_t count = std::min(to - index, static_cast<std::size_t>(past_last_column - column));
            Text run(count, ' ');
            if (index < line.size()) line.copy(run.data(), std::min(count, line.size() - index), index);
            ConsoleState& console = system_.console;
            if (segment < known_) {
                console.row = rows_[segment];
                console.column = column;
                print_text(system_, run, LineEnd::no, where_);
            } else {
                // From column 81 the row-fit rule starts the run on the next row.
                const int previous = rows_[segment - 1];
                console.row = previous;
                console.column = past_last_column;
                print_text(system_, run, LineEnd::no, where_);
                if (console.row != previous + 1) scrolled();
                rows_[segment] = console.row;
                known_ = segment + 1;
            }
            index += count;
        }
        shown_ = line;
    }

private:
    // The area scrolled up one row; the last screen row never moves.
    void scrolled() {
        const int last_row = system_.machine.display.rows();
        for (int segment = 0; segment < known_; ++segment) {
            // A line never spans the whole area, so no segment leaves the top row.
            if (rows_[segment] < last_row && rows_[segment] > 1) --rows_[segment];
        }
    }

    System& system_;
    std::source_location where_;
    int offset_;  // cells before the line's first character on its first row, 0..80
    std::array<int, most_rows> rows_{};
    int known_ = 1;
    Text shown_;
};

class LineEditor {
public:
    LineEditor(System& system, bool keep_cursor_on_row, std::source_location where)
        : system_(system), machine_(system.machine), keep_cursor_on_row_(keep_cursor_on_row), where_(where),
          view_(system, where) {}

    Text run() {
        hide_cursor();
        for (;;) {
            const Key key = next_key();
            const Binding binding = binding_of(key);
            if (binding.ends_insert) insert_mode_ = false;
            switch (binding.action) {
            case Action::ignore:
                break;
            case Action::bell:
                sound_bell(system_);
                break;
            case Action::enter_character:
                enter(take_group(static_cast<char>(key.character)));
                break;
            case Action::end_input:
                finish();
                return line_;
            case Action::backspace:
                if (position_ > 0) {
                    line_.erase(--position_, 1);
                } else if (!line_.empty()) {
                    line_.erase(0, 1);
                }
                break;
            case Action::delete_character:
                if (position_ < line_.size()) line_.erase(position_, 1);
                break;
            case Action::left:
                if (position_ > 0) --position_;
                break;
            case Action::right:
                if (position_ < line_.size()) {
                    ++position_;
                } else {
                    enter(" ");
                }
                break;
            case Action::home:
                position_ = 0;
                break;
            case Action::end:
                position_ = line_.size();
                break;
            case Action::word_left:
                while (position_ > 0 && !is_word_character(line_[position_ - 1])) --position_;
                while (position_ > 0 && is_word_character(line_[position_ - 1])) --position_;
                break;
            case Action::word_right:
                while (position_ < line_.size() && is_word_character(line_[position_])) ++position_;
                while (position_ < line_.size() && !is_word_character(line_[position_])) ++position_;
                break;
            case Action::delete_to_end:
                line_.erase(position_);
                break;
            case Action::clear_line:
                line_.clear();
                position_ = 0;
                break;
            case Action::toggle_insert:
                insert_mode_ = !insert_mode_;
                break;
            case Action::tab:
                enter(Text(8 - position_ % 8, ' '));
                break;
            case Action::break_input:
                position_ = line_.size();
                place_text_position();
                end_on_break(system_);
            }
            view_.update(line_);
        }
    }

private:
    bool redirected() const { return system_.process.input_redirected; }

    Key next_key() {
        if (redirected()) {
            std::uint8_t byte = 0;
            if (!machine::dos_read_standard_input(machine_, &byte)) {
                fatal_error(system_, error::input_past_end, where_);
            }
            return {byte, 0, false};
        }
        const bool extended = machine_.bios_keyboard.enhanced;
        std::uint16_t word = 0;
        if (!machine::bios_key_waiting(machine_, extended, &word)) {
            show_cursor();
            do {
                check_key_requests(system_);
                // Without a front end to end the run, a quit request ends it here.
                if (machine_.quit_requested()) end_program(system_);
                machine_.idle_step();
            } while (!machine::bios_key_waiting(machine_, extended, &word));
            hide_cursor();
        }
        return key_of_word(machine::bios_read_key(machine_, extended));
    }

    // A group is the character typed plus the character keys that already wait
    // behind it in the keyboard buffer, taken without waiting, 16 at most; it
    // ends at the first waiting key that is not a character key. Redirected
    // input is entered one character at a time.
    Text take_group(char first) {
        Text group(1, first);
        if (redirected()) return group;
        const bool extended = machine_.bios_keyboard.enhanced;
        std::uint16_t word = 0;
        while (group.size() < longest_group && machine::bios_key_waiting(machine_, extended, &word)) {
            const Key key = key_of_word(word);
            if (binding_of(key).action != Action::enter_character) break;
            machine::bios_read_key(machine_, extended);
            group += static_cast<char>(key.character);
        }
        return group;
    }

    // Enters `characters` as typed at the position, or none of them (and the
    // bell) when the line would grow past 255 characters.
    void enter(const Text& characters) {
        const std::size_t grown = insert_mode_ ? line_.size() + characters.size()
                                               : std::max(line_.size(), position_ + characters.size());
        if (grown > longest_line) {
            sound_bell(system_);
            return;
        }
        if (insert_mode_) {
            line_.insert(position_, characters);
        } else {
            line_.replace(position_, std::min(characters.size(), line_.size() - position_), characters);
        }
        position_ += characters.size();
    }

    void place_text_position() {
        const LineView::Cell cell = view_.cell_of(position_);
        system_.console.row = cell.row;
        system_.console.column = cell.column;
        machine::BiosCursor& cursor = machine_.display.cursor;
        cursor.row = cell.row - 1;
        cursor.column = std::min(cell.column, columns) - 1;
    }

    void show_cursor() {
        const LineView::Cell cell = view_.cell_of(position_);
        machine::BiosCursor& cursor = machine_.display.cursor;
        if (cell.column == past_last_column) {
            // The cell lies on a row the line has not reached yet.
            const int next_row = cell.row + 1;
            if (next_row <= machine_.display.rows()) {
                cursor.row = next_row - 1;
                cursor.column = 0;
            } else {
                cursor.row = cell.row - 1;
                cursor.column = columns - 1;
            }
        } else {
            cursor.row = cell.row - 1;
            cursor.column = cell.column - 1;
        }
        cursor.start_line = insert_mode_ ? insert_cursor_start : overwrite_cursor_start;
        cursor.end_line = cursor_end;
        cursor.hidden = false;
        machine_.spend(machine::Cost::bios_call, 2);
    }

    void hide_cursor() {
        machine_.display.cursor.hidden = true;
        machine_.spend(machine::Cost::bios_call);
    }

    void finish() {
        place_text_position();
        hide_cursor();
        if (!keep_cursor_on_row_) text_line_end(system_, where_);
    }

    System& system_;
    machine::Machine& machine_;
    bool keep_cursor_on_row_;
    std::source_location where_;
    LineView view_;
    Text line_;
    std::size_t position_ = 0;
    bool insert_mode_ = false;
};

}  // namespace

Text read_line(System& system, const Text& prompt, bool keep_cursor_on_row, std::source_location where) {
    mark_screen_used(system);
    if (!prompt.empty()) print_text(system, prompt, LineEnd::no, where);
    LineEditor editor(system, keep_cursor_on_row, where);
    return editor.run();
}

}  // namespace karomix
