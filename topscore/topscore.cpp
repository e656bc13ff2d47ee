#include "topscore/topscore.h"

#include <optional>
#include <vector>

#include "console/numbers.h"
#include "context/system.h"
#include "machine/dos_file.h"
#include "machine/machine.h"
#include "topscore/text_file.h"

namespace karomix {

void load_top_score(System& system, Text& name, Text& score_text, Text& level_text, std::source_location where) {
    OpenFile& file = open_text_file(system, top_score_file_name, FileMode::read, where);
    name = read_text_line(system, file, where);
    score_text = read_text_line(system, file, where);
    level_text = read_text_line(system, file, where);
    close_text_file(system, file, where);
}

namespace {

void write_record(System& system, OpenFile& file, const Text& name, float score, float level,
                  std::source_location where) {
    write_quoted_line(system, file, name, where);
    write_number_line(system, file, score, where);
    write_number_line(system, file, level, where);
    close_text_file(system, file, where);
}

// The score line of a record's bytes, split as the game reads its lines (CR or
// CR LF ends a line, NUL bytes are dropped, 1Ah ends the file); nothing when
// the record has no second line.
std::optional<Text> score_line(const std::vector<std::uint8_t>& bytes) {
    Text line;
    int lines_done = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint8_t byte = bytes[i];
        if (byte == 0x1A) break;
        if (byte == '\r') {
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
            if (++lines_done == 2) return line;
            line.clear();
            continue;
        }
        if (byte != 0 && line.size() < longest_text) line.push_back(static_cast<char>(byte));
    }
    if (lines_done == 1 && !line.empty()) return line;
    return std::nullopt;
}

}  // namespace

void save_top_score(System& system, const Text& name, float score, float level, std::source_location where) {
    // A host that asks to close meanwhile gets the new record whole.
    const machine::QuitHold hold(system.machine);
    OpenFile& file = open_text_file(system, top_score_file_name, FileMode::write, where);
    write_record(system, file, name, score, level, where);
}

bool save_better_top_score(System& system, const Text& name, float score, float level, std::source_location where) {
    const machine::QuitHold hold(system.machine);
    OpenFile& file = open_text_file(system, top_score_file_name, FileMode::write, where);
    // A record is three short lines; more than this is no record of the game's.
    constexpr std::size_t longest_record = 4 * longest_text;
    std::vector<std::uint8_t> on_disk;
    if (machine::dos_read_replaced(file.host, &on_disk, longest_record)) {
        const std::optional<Text> kept = score_line(on_disk);
        if (kept && !(static_cast<double>(score) > text_value(system, *kept, where))) {
            machine::dos_abandon_file(file.host);
            file = OpenFile{};
            return false;
        }
    }
    write_record(system, file, name, score, level, where);
    return true;
}

void close_all_files(System& system) {
    OpenFile& file = system.files.file;
    if (!file.open) return;
    // A file is open here only when a failure ended the process inside a load
    // or a save. Nothing is pending for a file being read; a file being written
    // holds an unfinished record, which must not replace the old one.
    machine::dos_abandon_file(file.host);
    file = OpenFile{};
}

}  // namespace karomix
