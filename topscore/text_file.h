// The five file operations the top-score record is built on: text lines in
// and out through one 512-byte buffer.
#pragma once
#include <source_location>
#include <string>

#include "console/texts.h"
#include "context/file_state.h"

namespace karomix {

struct System;

// Opens `name` (relative to the current directory) for reading or for writing;
// writing drops the old content. Errors 53, 67, 70, 75, 76 and the device errors.
OpenFile& open_text_file(System& system, const std::string& name, FileMode mode,
                         std::source_location where = std::source_location::current());
// The next whole line, without its line end; error 62 at the end of the file,
// error 14 for a line longer than the longest text.
Text read_text_line(System& system, OpenFile& file, std::source_location where = std::source_location::current());
// A double quote, the text unchanged, a double quote, CR LF.
void write_quoted_line(System& system, OpenFile& file, const Text& text,
                       std::source_location where = std::source_location::current());
// The field form of the value, CR LF.
void write_number_line(System& system, OpenFile& file, float value,
                       std::source_location where = std::source_location::current());
// Writes out what is pending and closes; a file being written takes the place
// of the old one only now, and only whole. Error 61 when the disk fills up.
void close_text_file(System& system, OpenFile& file, std::source_location where = std::source_location::current());

}  // namespace karomix
