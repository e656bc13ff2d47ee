// What the system draws is what a capture shows, pixel for pixel and in its text grid.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/screen.h"
#include "console/text_output.h"
#include "context/system.h"
#include "host/media/capture.h"
#include "machine/font.h"

namespace karomix {
namespace {

std::vector<std::uint32_t> decode_rgb(const std::string& path, int* width, int* height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << path;
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> bytes(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr));
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    std::vector<std::uint32_t> rgb;
    for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
        rgb.push_back(std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2]);
    }
    return rgb;
}

TEST(CaptureAfterDrawing, HoldsExactlyThePixelsOfTheDrawingExamples) {
    auto sys = make_headless_system();
    set_screen_mode(sys, Screen::graphics);
    draw_box(sys, 639, 451, 0, 50, 2);            // corners in either order
    fill_box(sys, 630, 470, 650, 490, 14);        // clipped to x 630-639, y 470-479
    fill_box(sys, -30, -30, -10, -10, 12);        // wholly outside: nothing
    draw_circle(sys, 320.4f, 240.6f, 1, 15);      // centre rounds to (320, 241)
    draw_circle(sys, 5, 100, 20, 16);             // clipped at x = 0, colour 16 drawn as 15
    set_text_colour(sys, 4);
    move_text_cursor(sys, 3, 5);
    print_text(sys, "Score =");

    // The same picture, built here from the rules alone.
    std::array<std::uint8_t, 640 * 480> expected{};
    auto put = [&](int x, int y, int c) {
        if (x >= 0 && x < 640 && y >= 0 && y < 480) expected[y * 640 + x] = static_cast<std::uint8_t>(c);
    };
    for (int x = 0; x <= 639; ++x) put(x, 50, 2), put(x, 451, 2);
    for (int y = 50; y <= 451; ++y) put(0, y, 2), put(639, y, 2);
    for (int y = 470; y <= 479; ++y) {
        for (int x = 630; x <= 639; ++x) put(x, y, 14);
    }
    for (auto [dx, dy] : {std::pair{0, -1}, {-1, 0}, {1, 0}, {0, 1}}) put(320 + dx, 241 + dy, 15);
    for (int x = 0, y = 20, d = 1 - 20;;) {  // midpoint circle of radius 20
        for (auto [px, py] : {std::pair{x, y}, {-x, y}, {x, -y}, {-x, -y}, {y, x}, {-y, x}, {y, -x}, {-y, -x}}) {
            put(5 + px, 100 + py, 15);
        }
        if (x >= y) break;
        if (d < 0) {
            d += 2 * x + 3;
        } else {
            d += 2 * (x - y) + 5;
            --y;
        }
        ++x;
    }
    const std::string text = "Score =";
    for (std::size_t i = 0; i < text.size(); ++i) {
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 8; ++x) {
                const bool on = machine::font_8x16[static_cast<unsigned char>(text[i])][y] & (0x80 >> x);
                put(32 + static_cast<int>(i) * 8 + x, 32 + y, on ? 4 : 0);
            }
        }
    }

    const auto folder =
        std::filesystem::temp_directory_path() / ("karomix_capture_after_drawing_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    machine::ShownScreen shown;
    machine::copy_shown_screen(sys->machine.display, shown);
    host::write_shot(folder.string(), "drawn", shown);

    int width = 0, height = 0;
    const auto rgb = decode_rgb((folder / "drawn.png").string(), &width, &height);
    ASSERT_EQ(width, 640);
    ASSERT_EQ(height, 480);
    const auto palette = host::palette_rgb();
    int wrong = 0;
    for (int i = 0; i < 640 * 480; ++i) {
        if (rgb[i] != palette[expected[i]] && ++wrong <= 5) ADD_FAILURE() << "pixel " << i % 640 << "," << i / 640;
    }
    EXPECT_EQ(wrong, 0);

    std::ifstream grid(folder / "drawn.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(grid, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 61u);
    EXPECT_EQ(lines[2].substr(0, 12), "    Score = ");
    EXPECT_EQ(lines[33].substr(0, 12), "000044444040");
    EXPECT_EQ(lines[29].substr(78), "##");  // the clipped yellow box: parts of two cells, no glyph
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace karomix
