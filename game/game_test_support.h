// Shared by the game's tests: a folder of its own as the current directory.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/screen_text.h"

namespace karomix::testing {

class InFolder : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        char pattern[] = "/tmp/karomix-game-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        std::filesystem::current_path(folder_);
        write("topscore.dat", "\"Karo\"\r\n500\r\n2\r\n");
    }
    void TearDown() override {
        std::filesystem::current_path(previous_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    static void write(const std::string& name, const std::string& bytes) {
        std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
    }
    static std::string read(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::filesystem::path previous_, folder_;
};

// An 80-column row with `text` placed from 1-based `column` onwards.
inline std::string place(std::string row, int column, const std::string& text) {
    if (row.size() < static_cast<std::size_t>(column - 1 + text.size())) row.resize(column - 1 + text.size(), ' ');
    row.replace(column - 1, text.size(), text);
    return row;
}

}  // namespace karomix::testing
