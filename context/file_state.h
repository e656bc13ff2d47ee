// The files the system has open: at most the one top-score file at a time.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "machine/dos_file.h"

namespace karomix {

enum class FileMode { read, write };

// Reading asks DOS for this many bytes at a time; writing hands them over when
// this many are pending and at close.
constexpr int file_buffer_size = 512;

struct OpenFile {
    bool open = false;
    FileMode mode = FileMode::read;
    std::string name;  // as the program gave it, for the host's line on a failure
    machine::DosFile host;
    std::array<std::uint8_t, file_buffer_size> buffer{};
    int buffer_length = 0;    // reading: bytes in the buffer; writing: bytes pending
    int buffer_position = 0;  // reading: the next byte to take
    bool at_end = false;      // reading: the end of the file (or a 1Ah byte) was met
};

struct FileState {
    OpenFile file;
};

}  // namespace karomix
