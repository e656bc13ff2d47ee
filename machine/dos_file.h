// DOS file services (INT 21h open, create, read, write, close) on the host's
// files, with the host's failures reported as the DOS error classes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace karomix::machine {

class Machine;

// What a file service can report: DOS extended errors, the disk-full short
// write, and the critical errors (INT 24h) a disk can raise.
enum class DosError : std::uint8_t {
    none,
    file_not_found,       // 02h
    path_not_found,       // 03h
    too_many_open_files,  // 04h: no free handle
    access_denied,        // 05h
    directory_full,       // creating: no room for another entry
    sharing_violation,    // 20h (also 21h, lock violation: the host has one kind)
    disk_full,            // fewer bytes written than asked
    write_protected,      // critical 00h
    unknown_unit,         // critical 01h
    drive_not_ready,      // critical 02h
    unknown_media,        // critical 07h
    general_failure,      // critical 0Ch and the other disk errors
};

// The code DOS hands its critical-error handler (INT 24h, low byte of DI) for
// a critical class; -1 for the other classes.
constexpr int critical_error_code(DosError error) {
    switch (error) {
    case DosError::write_protected: return 0x00;
    case DosError::unknown_unit: return 0x01;
    case DosError::drive_not_ready: return 0x02;
    case DosError::unknown_media: return 0x07;
    case DosError::general_failure: return 0x0C;
    default: return -1;
    }
}

// One open handle. A file opened for writing collects its new content in a
// temporary file beside it, which replaces the file only when it is closed
// whole: a failure on the way leaves the old content as it was. Where no
// temporary file can be made or put in place but the file itself may be
// written, the file is rewritten in place at close instead.
struct DosFile {
    int descriptor = -1;  // reading: the file; writing: the temporary file (-1: rewriting in place)
    bool writing = false;
    std::string temporary_path;  // writing: where the new content goes
    std::string target_path;     // writing: what the temporary file replaces
    // Writing over an existing file: that file, locked against other writers
    // until the close, so that no two saves of one file overlap.
    int existing = -1;
    std::vector<std::uint8_t> content;  // writing: every byte written so far
};

// Function 3Dh, access "read", compatibility sharing mode.
DosError dos_open_file(Machine& machine, const std::string& name, DosFile* file);
// Function 3Ch: an existing file loses its content, a missing one is created
// with ordinary attributes. Temporary files of `name` that a killed process
// left behind are removed here, under the existing file's lock.
DosError dos_create_file(Machine& machine, const std::string& name, DosFile* file);
// Writing over an existing file: that file's content as it is now, read
// under the write's lock, up to `limit` bytes. False when no file existed or
// it cannot be read. The host's own look, at no cost to the clock.
bool dos_read_replaced(const DosFile& file, std::vector<std::uint8_t>* content, std::size_t limit);
// Function 3Fh: up to `count` bytes; `*done` is 0 at the end of the file.
DosError dos_read_file(Machine& machine, DosFile& file, std::uint8_t* bytes, std::size_t count,
                       std::size_t* done);
// Function 40h: `*done` below `count` means the disk is full (reported as disk_full too).
DosError dos_write_file(Machine& machine, DosFile& file, const std::uint8_t* bytes, std::size_t count,
                        std::size_t* done);
// Function 3Eh: a file being written is put in place of the old one here.
DosError dos_close_file(Machine& machine, DosFile& file);
// Closes without putting anything in place: a file being written is dropped
// and the old one stays. Cannot fail.
void dos_abandon_file(DosFile& file);

}  // namespace karomix::machine
