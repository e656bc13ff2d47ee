#include "topscore/topscore.h"

#include "context/system.h"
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

void save_top_score(System& system, const Text& name, float score, float level, std::source_location where) {
    // A host that asks to close meanwhile gets the new record whole.
    const machine::QuitHold hold(system.machine);
    OpenFile& file = open_text_file(system, top_score_file_name, FileMode::write, where);
    write_quoted_line(system, file, name, where);
    write_number_line(system, file, score, where);
    write_number_line(system, file, level, where);
    close_text_file(system, file, where);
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
