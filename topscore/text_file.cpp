#include "topscore/text_file.h"

#include <unistd.h>

#include <array>
#include <filesystem>
#include <string_view>

#include "console/numbers.h"
#include "context/error.h"
#include "context/system.h"
#include "devices/keys.h"
#include "machine/machine.h"

namespace karomix {

namespace {

using machine::DosError;

constexpr std::uint8_t carriage_return = 0x0D;
constexpr std::uint8_t line_feed = 0x0A;
constexpr std::uint8_t end_of_file_mark = 0x1A;
constexpr std::uint8_t double_quote = 0x22;

enum class Step { open_for_reading, open_for_writing, transfer };

// The error each DOS class raises, by step (transfer = read, write or close);
// machine/dos_file.cpp tells which host errno gives which class. A critical
// error of the disk raises the same error at every step, as the critical-error
// handler does.
struct ErrorRow {
    DosError dos;
    ErrorCode open_for_reading, open_for_writing, transfer;
};
constexpr std::array<ErrorRow, 7> error_table = {{
    {DosError::file_not_found,      error::file_not_found,         error::too_many_files,         error::path_file_access_error},
    {DosError::path_not_found,      error::path_not_found,         error::path_not_found,         error::path_file_access_error},
    {DosError::too_many_open_files, error::file_not_found,         error::too_many_files,         error::path_file_access_error},
    {DosError::access_denied,       error::path_file_access_error, error::path_file_access_error, error::path_file_access_error},
    {DosError::directory_full,      error::file_not_found,         error::too_many_files,         error::path_file_access_error},
    {DosError::sharing_violation,   error::permission_denied,      error::permission_denied,      error::permission_denied},
    {DosError::disk_full,           error::file_not_found,         error::too_many_files,         error::disk_full},
}};

ErrorCode error_for(Step step, DosError dos) {
    if (const int critical = machine::critical_error_code(dos); critical >= 0) {
        return disk_critical_error(static_cast<std::uint8_t>(critical));
    }
    for (const ErrorRow& row : error_table) {
        if (row.dos != dos) continue;
        switch (step) {
            case Step::open_for_reading: return row.open_for_reading;
            case Step::open_for_writing: return row.open_for_writing;
            case Step::transfer: return row.transfer;
        }
    }
    return error::path_file_access_error;
}

// What went wrong, in the host's words, for the line beside the game's report.
std::string_view reason_of(DosError dos) {
    switch (dos) {
        case DosError::none: break;
        case DosError::file_not_found: return "not found";
        case DosError::path_not_found: return "path not found";
        case DosError::too_many_open_files: return "too many open files";
        case DosError::access_denied: return "access denied";
        case DosError::directory_full: return "folder full";
        case DosError::sharing_violation: return "locked by another program";
        case DosError::disk_full: return "disk full";
        case DosError::write_protected: return "disk write-protected";
        case DosError::unknown_unit:
        case DosError::drive_not_ready:
        case DosError::unknown_media:
        case DosError::general_failure: return "disk error";
    }
    return "failed";
}

// The game's report names no file; a player who started it from a shell learns
// from one line on standard error which file failed and in which folder:
// "karomix: topscore.dat: not found in /home/ann/games".
void tell_host(System& system, const std::string& path, FileMode mode, std::string_view reason) {
    const int descriptor = system.process.file_failure_descriptor;
    if (descriptor < 0) return;
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    const std::string folder = error ? "the current folder" : absolute.parent_path().string();
    std::string line = "karomix: " + fs::path(path).filename().string() + ": ";
    if (mode == FileMode::read && reason == reason_of(DosError::file_not_found)) {
        line += "not found in " + folder;
    } else if (mode == FileMode::read) {
        line += "cannot be read in " + folder + " (" + std::string(reason) + ")";
    } else {
        line += "cannot be written in " + folder + " (" + std::string(reason) + "); the new record is not saved";
    }
    line += '\n';
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(descriptor, line.data() + done, line.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

// The failed file is dropped before the report, so that the end sequence finds
// nothing of it to write out.
[[noreturn]] void fail(System& system, OpenFile& file, ErrorCode code, std::string_view reason,
                       std::source_location where) {
    tell_host(system, file.name, file.mode, reason);
    machine::dos_abandon_file(file.host);
    file = OpenFile{};
    fatal_error(system, code, where);
}

[[noreturn]] void fail(System& system, OpenFile& file, Step step, DosError dos, std::source_location where) {
    fail(system, file, error_for(step, dos), reason_of(dos), where);
}

void require_mode(System& system, OpenFile& file, FileMode mode, std::source_location where) {
    if (!file.open) fatal_error(system, error::bad_file_name_or_number, where);
    if (file.mode != mode) fatal_error(system, error::bad_file_mode, where);
}

// Reading: the next byte without taking it, or -1 at the end of the file. A 1Ah
// byte is the end: the buffer is never looked at again once it is met.
int peek_byte(System& system, OpenFile& file, std::source_location where) {
    if (file.at_end) return -1;
    if (file.buffer_position == file.buffer_length) {
        std::size_t done = 0;
        const DosError result = machine::dos_read_file(system.machine, file.host, file.buffer.data(),
                                                       file.buffer.size(), &done);
        if (result != DosError::none) fail(system, file, Step::transfer, result, where);
        file.buffer_length = static_cast<int>(done);
        file.buffer_position = 0;
        if (done == 0) {
            file.at_end = true;
            return -1;
        }
    }
    const std::uint8_t byte = file.buffer[file.buffer_position];
    if (byte == end_of_file_mark) {
        file.at_end = true;
        return -1;
    }
    return byte;
}

void hand_over(System& system, OpenFile& file, std::source_location where) {
    const std::size_t pending = static_cast<std::size_t>(file.buffer_length);
    std::size_t done = 0;
    const DosError result = machine::dos_write_file(system.machine, file.host, file.buffer.data(), pending, &done);
    if (result != DosError::none) fail(system, file, Step::transfer, result, where);
    if (done < pending) fail(system, file, Step::transfer, DosError::disk_full, where);
    file.buffer_length = 0;
}

void put_bytes(System& system, OpenFile& file, const Text& bytes, std::source_location where) {
    for (const char c : bytes) {
        file.buffer[file.buffer_length++] = static_cast<std::uint8_t>(c);
        if (file.buffer_length == file_buffer_size) hand_over(system, file, where);
    }
}

const Text line_end = "\r\n";

}  // namespace

OpenFile& open_text_file(System& system, const std::string& name, FileMode mode, std::source_location where) {
    system.machine.spend(machine::Cost::call);
    OpenFile& file = system.files.file;
    if (file.open) fatal_error(system, error::file_already_open, where);
    file = OpenFile{};
    file.name = name;
    file.mode = mode;
    const DosError result = mode == FileMode::read ? machine::dos_open_file(system.machine, name, &file.host)
                                                   : machine::dos_create_file(system.machine, name, &file.host);
    if (result != DosError::none) {
        fail(system, file, mode == FileMode::read ? Step::open_for_reading : Step::open_for_writing, result, where);
    }
    file.open = true;
    return file;
}

Text read_text_line(System& system, OpenFile& file, std::source_location where) {
    system.machine.spend(machine::Cost::call);
    require_mode(system, file, FileMode::read, where);
    if (peek_byte(system, file, where) < 0) fail(system, file, error::input_past_end, "it ends too early", where);
    Text line;
    for (int byte = peek_byte(system, file, where); byte >= 0; byte = peek_byte(system, file, where)) {
        ++file.buffer_position;
        if (byte == carriage_return) {
            if (peek_byte(system, file, where) == line_feed) ++file.buffer_position;
            break;
        }
        if (byte == 0) continue;
        // The line would not fit in a text: the string space is used up.
        if (line.size() == longest_text) fail(system, file, error::out_of_string_space, "a line is too long", where);
        line.push_back(static_cast<char>(byte));
    }
    return line;
}

void write_quoted_line(System& system, OpenFile& file, const Text& text, std::source_location where) {
    system.machine.spend(machine::Cost::call);
    require_mode(system, file, FileMode::write, where);
    check_key_requests(system);
    const Text quote(1, static_cast<char>(double_quote));
    put_bytes(system, file, quote, where);
    put_bytes(system, file, text, where);
    put_bytes(system, file, quote, where);
    put_bytes(system, file, line_end, where);
}

void write_number_line(System& system, OpenFile& file, float value, std::source_location where) {
    system.machine.spend(machine::Cost::call);
    require_mode(system, file, FileMode::write, where);
    check_key_requests(system);
    put_bytes(system, file, field_form(value), where);
    put_bytes(system, file, line_end, where);
}

void close_text_file(System& system, OpenFile& file, std::source_location where) {
    system.machine.spend(machine::Cost::call);
    if (!file.open) fatal_error(system, error::bad_file_name_or_number, where);
    if (file.mode == FileMode::write && file.buffer_length > 0) hand_over(system, file, where);
    const DosError result = machine::dos_close_file(system.machine, file.host);
    const std::string name = file.name;
    const FileMode mode = file.mode;
    file = OpenFile{};
    if (result != DosError::none) {
        tell_host(system, name, mode, reason_of(result));
        fatal_error(system, error_for(Step::transfer, result), where);
    }
}

}  // namespace karomix
