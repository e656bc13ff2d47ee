// Shared by the game's tests: a folder of its own as the current directory,
// and reading the text grid back from the graphics screen.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "machine/display.h"
#include "machine/font.h"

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

// A cell that is one printable glyph in one colour on colour 0 reads as that
// character, a blank cell as a blank, any other as '#'. Trailing blanks dropped.
// `colours` gets the glyph colour of each cell as a hexadecimal digit.
inline std::string screen_row(const machine::Display& display, int row, std::string* colours = nullptr) {
    std::string line, hues;
    for (int column = 0; column < machine::text_columns; ++column) {
        int colour = 0;
        machine::Glyph bits{};
        bool mixed = false;
        for (int y = 0; y < machine::cell_height; ++y) {
            for (int x = 0; x < machine::cell_width; ++x) {
                const int pixel = display.pixels[((row - 1) * machine::cell_height + y) * machine::screen_width +
                                                 column * machine::cell_width + x];
                if (pixel == 0) continue;
                if (colour != 0 && pixel != colour) mixed = true;
                colour = pixel;
                bits[y] |= static_cast<std::uint8_t>(0x80 >> x);
            }
        }
        char found = colour == 0 ? ' ' : '#';
        for (int code = 33; code < 127 && found == '#' && !mixed; ++code) {
            if (machine::font_8x16[code] == bits) found = static_cast<char>(code);
        }
        line += found;
        hues += "0123456789ABCDEF"[found == '#' || found == ' ' ? 0 : colour];
    }
    const auto end = line.find_last_not_of(' ') + 1;
    line.erase(end);
    if (colours) *colours = hues.substr(0, end);
    return line;
}

// An 80-column row with `text` placed from 1-based `column` onwards.
inline std::string place(std::string row, int column, const std::string& text) {
    if (row.size() < static_cast<std::size_t>(column - 1 + text.size())) row.resize(column - 1 + text.size(), ' ');
    row.replace(column - 1, text.size(), text);
    return row;
}

}  // namespace karomix::testing
