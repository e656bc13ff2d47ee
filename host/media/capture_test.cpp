/*
 * Checks the capture functions on screens built by hand, either as raw pixels and cells or as
 * glyphs drawn into a machine::Display and copied to a ShownScreen. PNG files are read back with
 * libpng and compared with palette_rgb(). Text grids are split into lines, with a row's characters
 * in the first half and its colour digits in the second, past an empty line. Tests that write
 * files use the CaptureFolder fixture, which makes a folder before the test and removes it
 * afterwards.
 */
#include "host/media/capture.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "machine/font.h"

namespace karomix::host {
namespace {
using namespace std::string_literals;

using machine::ShownScreen;
using machine::VideoMode;

struct DecodedPng {
    int width = 0, height = 0;
    std::vector<std::uint32_t> rgb;  // 0xRRGGBB a pixel
};

// A failed read records a test failure and returns a picture of width 0 with no pixels, so callers
// must ASSERT the size before they index rgb.
DecodedPng decode_png(const std::string& path) {
    DecodedPng result;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << "cannot read " << path << ": " << image.message;
        return result;
    }
    // The format is set before PNG_IMAGE_SIZE because the size depends on it: three bytes a pixel
    // here, with libpng turning palette entries into colours. The row stride of 0 passed below
    // means tightly packed rows, which the loop relies on.
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> bytes(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) {
        ADD_FAILURE() << "cannot decode " << path << ": " << image.message;
        return result;
    }
    result.width = static_cast<int>(image.width);
    result.height = static_cast<int>(image.height);
    for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
        result.rgb.push_back(std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2]);
    }
    return result;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class CaptureFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        folder_ = std::filesystem::temp_directory_path() / ("karomix_capture_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string folder() const { return folder_.string(); }

private:
    std::filesystem::path folder_;
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream stream(text);
    // getline drops the '\n' and makes no extra entry after the last one, so a graphics grid of 30
    // + 1 + 30 lines gives 61 entries.
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

ShownScreen graphics_screen() {
    ShownScreen screen;
    screen.mode = VideoMode::graphics_640x480;
    return screen;
}

machine::Display graphics_display() {
    machine::Display display;
    display.mode = VideoMode::graphics_640x480;
    return display;
}

ShownScreen shown(const machine::Display& display) {
    ShownScreen screen;
    machine::copy_shown_screen(display, screen);
    return screen;
}

TEST(CapturePalette, ScalesSixBitLevelsToEightBits) {
    const auto rgb = palette_rgb();
    EXPECT_EQ(rgb[0], 0x000000u);
    // A level of 42 out of 63 becomes 42 * 255 / 63 = 170, or 0xAA, and 21 becomes 85, or 0x55.
    EXPECT_EQ(rgb[1], 0x0000AAu);
    EXPECT_EQ(rgb[6], 0xAA5500u);
    EXPECT_EQ(rgb[8], 0x555555u);
    EXPECT_EQ(rgb[14], 0xFFFF55u);
    EXPECT_EQ(rgb[15], 0xFFFFFFu);
}

TEST_F(CaptureFolder, GraphicsPngDecodesToThePaletteColours) {
    ShownScreen screen = graphics_screen();
    for (int colour = 0; colour < 16; ++colour) screen.pixels[colour] = static_cast<std::uint8_t>(colour);
    screen.pixels[479 * 640 + 639] = 13;
    write_shot(folder(), "graphics", screen);
    const DecodedPng png = decode_png(folder() + "/graphics.png");
    ASSERT_EQ(png.width, 640);
    ASSERT_EQ(png.height, 480);
    const auto rgb = palette_rgb();
    for (int colour = 0; colour < 16; ++colour) EXPECT_EQ(png.rgb[colour], rgb[colour]) << colour;
    EXPECT_EQ(png.rgb[16], 0u);
    EXPECT_EQ(png.rgb[479 * 640 + 639], rgb[13]);
}

TEST_F(CaptureFolder, TextPngDrawsGlyphsInTheAttributeColours) {
    ShownScreen screen;
    screen.cells.fill({' ', 0x07});
    screen.cells[0] = {'A', 0x1E};        // yellow on blue
    screen.cells[2] = {219, 0x8C};        // full block, light red, blink bit set
    write_shot(folder(), "text", screen);
    const DecodedPng png = decode_png(folder() + "/text.png");
    ASSERT_EQ(png.width, 640);
    ASSERT_EQ(png.height, 400);
    const auto rgb = palette_rgb();
    const machine::Glyph& a = machine::font_8x16['A'];
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 8; ++x) {
            // The top bit of a glyph row is its leftmost pixel: x = 0 tests 0x80 and x = 7 tests
            // 0x01.
            const bool set = a[y] & (0x80 >> x);
            EXPECT_EQ(png.rgb[y * 640 + x], set ? rgb[14] : rgb[1]) << x << "," << y;
        }
    }
    EXPECT_EQ(png.rgb[8], 0u);                      // the blank cell: black on black
    EXPECT_EQ(png.rgb[5 * 640 + 16 + 3], rgb[12]);  // the block, blink ignored
}

TEST(CaptureTextGrid, ReadsGlyphsAndTheirColoursOnTheGraphicsScreen) {
    machine::Display display = graphics_display();
    const std::string greeting = "Hello, world!";
    for (std::size_t i = 0; i < greeting.size(); ++i) {
        // Colours run from 1 to 13 and avoid 0, which would make a letter read as blank. The space
        // at index 6 is drawn in 7 yet must come back as colour 0.
        machine::draw_glyph(display, 2, 10 + static_cast<int>(i), static_cast<std::uint8_t>(greeting[i]),
                            static_cast<std::uint8_t>(1 + i % 15));
    }
    machine::draw_glyph(display, 29, 79, 'Z', 14);
    // A glyph over a line of another colour, and a glyph in two colours.
    machine::draw_glyph(display, 5, 0, 'X', 2);
    display.pixels[(5 * 16 + 15) * 640 + 3] = 4;
    machine::draw_glyph(display, 5, 1, 'O', 2);
    // The 8 moves on to the second cell, where one pixel becomes colour 3. Such mixed cells must
    // read as '#' with colour 0.
    display.pixels[(5 * 16 + 4) * 640 + 8 + 2] = 3;
    // A single-coloured pattern that is no glyph.
    display.pixels[(6 * 16) * 640 + 3] = 9;
    // A glyph in colour 0 on colour 0 is a blank cell.
    machine::draw_glyph(display, 7, 0, 'Q', 0);

    const auto lines = lines_of(read_text_grid(shown(display)));
    ASSERT_EQ(lines.size(), 61u);
    for (int row = 0; row < 30; ++row) {
        EXPECT_EQ(lines[row].size(), 80u);
        EXPECT_EQ(lines[31 + row].size(), 80u);
    }
    EXPECT_EQ(lines[30], "");
    EXPECT_EQ(lines[2].substr(10, greeting.size()), greeting);
    EXPECT_EQ(lines[2].substr(0, 10), std::string(10, ' '));
    EXPECT_EQ(lines[31 + 2].substr(10, greeting.size()), "123456089ABCD"s);  // the blank has no colour
    EXPECT_EQ(lines[31 + 2].substr(0, 10), std::string(10, '0'));
    EXPECT_EQ(lines[29][79], 'Z');
    EXPECT_EQ(lines[31 + 29][79], 'E');
    EXPECT_EQ(lines[5].substr(0, 2), "##");
    EXPECT_EQ(lines[31 + 5].substr(0, 2), "00");
    EXPECT_EQ(lines[6][0], '#');
    EXPECT_EQ(lines[31 + 6][0], '0');
    EXPECT_EQ(lines[7][0], ' ');
    EXPECT_EQ(lines[31 + 7][0], '0');
}

TEST(CaptureTextGrid, ReadsEveryPrintableCharacterBack) {
    machine::Display display = graphics_display();
    for (int code = 32; code <= 126; ++code) {
        machine::draw_glyph(display, code / 80, code % 80, static_cast<std::uint8_t>(code), 15);
    }
    const auto lines = lines_of(read_text_grid(shown(display)));
    // The loop starts at 33 because a space draws nothing and so reads as colour 0 instead of F;
    // the two checks after the loop cover it.
    for (int code = 33; code <= 126; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(lines[code / 80][code % 80], static_cast<char>(code));
        EXPECT_EQ(lines[31 + code / 80][code % 80], 'F');
    }
    EXPECT_EQ(lines[0][32], ' ');
    EXPECT_EQ(lines[31][32], '0');
}

TEST(CaptureTextGrid, ReadsCellsOfTheTextScreen) {
    ShownScreen screen;
    screen.cells.fill({' ', 0x07});
    const std::string prompt = "Name?";
    for (std::size_t i = 0; i < prompt.size(); ++i) {
        // Attribute 0x4A has foreground 10 and background 4. The grid gives only the foreground,
        // hence the 'A' digits expected below.
        screen.cells[24 * 80 + i] = {static_cast<std::uint8_t>(prompt[i]), 0x4A};
    }
    screen.cells[3] = {1, 0x0F};    // a smiley: a glyph with no printable twin
    screen.cells[4] = {0, 0x0F};    // blank glyphs
    screen.cells[5] = {255, 0x0F};
    const auto lines = lines_of(read_text_grid(screen));
    ASSERT_EQ(lines.size(), 51u);
    EXPECT_EQ(lines[25], "");
    EXPECT_EQ(lines[24], prompt + std::string(75, ' '));
    EXPECT_EQ(lines[26 + 24], std::string(5, 'A') + std::string(75, '0'));
    // The smiley keeps its colour F beside the '#', unlike a graphics cell that matches no glyph.
    // Codes 0 and 255 read as spaces and so lose their colour.
    EXPECT_EQ(lines[0].substr(3, 3), "#  ");
    EXPECT_EQ(lines[26].substr(3, 3), "F00");
}

TEST(CaptureRender, TextCursorIsDrawnOnlyWhenAsked) {
    ShownScreen screen;
    screen.cells.fill({' ', 0x07});
    screen.cursor.row = 1;
    screen.cursor.column = 2;
    ColourPicture plain, with_cursor;
    render_picture(screen, plain);
    render_picture(screen, with_cursor, TextCursor::shown);
    EXPECT_EQ(plain.colours[(16 + 13) * 640 + 16], 0);
    EXPECT_EQ(with_cursor.colours[(16 + 12) * 640 + 16], 7);  // lines 6-7 of 8: 12-15 of 16
    EXPECT_EQ(with_cursor.colours[(16 + 15) * 640 + 23], 7);
    EXPECT_EQ(with_cursor.colours[(16 + 11) * 640 + 16], 0);
    // The screen's own hidden flag wins over TextCursor::shown. Reusing with_cursor also checks
    // that a second render replaces the earlier cursor pixels.
    screen.cursor.hidden = true;
    render_picture(screen, with_cursor, TextCursor::shown);
    EXPECT_EQ(with_cursor.colours, plain.colours);
}

TEST(CaptureRender, GraphicsPixelsGiveTheirColourNumbersOnly) {
    ShownScreen screen;
    screen.mode = machine::VideoMode::graphics_640x480;
    // 37 is odd, so i * 37 passes through all 256 byte values in 256 pixels, including those with
    // high bits set, and i / 640 adds one more per row. The upper four bits must not reach the
    // picture.
    for (std::size_t i = 0; i < screen.pixels.size(); ++i) screen.pixels[i] = static_cast<std::uint8_t>(i * 37 + i / 640);
    ColourPicture picture;
    render_picture(screen, picture);
    ASSERT_EQ(picture.colours.size(), screen.pixels.size());
    for (std::size_t i = 0; i < screen.pixels.size(); ++i) {
        ASSERT_EQ(picture.colours[i], screen.pixels[i] & 0x0F) << "pixel " << i;
    }
}

// Rows of every length around the 32- and eight-byte steps, differing at one or two
// places anywhere (in a word, at its edges, in the bytes after the last whole word).
TEST(CaptureRows, DifferingSpanRunsFromTheFirstToTheLastDifference) {
    // 72 is 2 * 32 + 8, so the lengths cover zero, one and two wide steps with whole words and
    // loose bytes left over.
    for (int length = 0; length <= 72; ++length) {
        const std::vector<std::uint8_t> row(static_cast<std::size_t>(length), 7);
        EXPECT_EQ(differing_span(row.data(), row.data(), length), std::make_pair(0, 0)) << "length " << length;
        for (int first = 0; first < length; ++first) {
            for (int last = first; last < length; ++last) {
                std::vector<std::uint8_t> other = row;
                other[first] = 8;
                // When last equals first this overwrites the 8 with a 9, which still differs from
                // 7, and the expected span is one colour long.
                other[last] = 9;
                EXPECT_EQ(differing_span(row.data(), other.data(), length), std::make_pair(first, last + 1))
                    << "length " << length << ", differing at " << first << " and " << last;
            }
        }
    }
}

TEST_F(CaptureFolder, AShotIntoAMissingFolderFailsWithTheFileName) {
    try {
        // The parent folder exists but "missing" does not, and the error has to name the PNG. An
        // exception of another type would pass the handler and fail the test.
        write_shot(folder() + "/missing", "x", graphics_screen());
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("/missing/x.png"), std::string::npos) << error.what();
    }
}

TEST_F(CaptureFolder, ShotWritesTheTextGridFile) {
    machine::Display display = graphics_display();
    machine::draw_glyph(display, 0, 0, 'K', 10);
    write_shot(folder(), "grid", shown(display));
    const std::string text = read_file(folder() + "/grid.txt");
    // The file must hold exactly what read_text_grid returns for the same display.
    EXPECT_EQ(text, read_text_grid(shown(display)));
    EXPECT_EQ(text.substr(0, 2), "K ");
}

}  // namespace
}  // namespace karomix::host
