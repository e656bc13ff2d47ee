// The files the system has open: at most the one top-score file at a time.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace karomix {

enum class FileMode { read, write };

struct OpenFile {
    bool open = false;
    FileMode mode = FileMode::read;
    int descriptor = -1;
    std::string path;            // the name as opened
    std::string temporary_path;  // writing: the new record goes here until it is complete
    std::array<std::uint8_t, 512> buffer{};
    int buffer_length = 0;
    int buffer_position = 0;
    bool at_end = false;         // reading: the end of the file (or a 1Ah byte) was met
};

struct FileState {
    OpenFile file;
};

}  // namespace karomix
