// Pictures and text read back from the shown screen: the pixels the front ends
// show, PNG files and the text grid of headless captures.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "machine/display.h"

namespace karomix::host {

constexpr int text_mode_height = machine::text_rows_text_mode * machine::cell_height;  // 400

// The default palette with its 6-bit levels scaled to 8 bits, as 0xRRGGBB.
std::array<std::uint32_t, 16> palette_rgb();

// The picture of a shown screen in colour numbers: 640 x 480 in graphics mode,
// 640 x 400 in text mode. A text cell shows its glyph in the attribute's
// foreground on its background (bits 4-6; the blink bit is ignored).
struct ColourPicture {
    int width = machine::screen_width;
    int height = machine::screen_height;
    std::vector<std::uint8_t> colours;
};
enum class TextCursor { hidden, shown };
void render_picture(const machine::ShownScreen& screen, ColourPicture& out, TextCursor cursor = TextCursor::hidden);
// The colour numbers of `count` graphics-screen pixels (what render_picture
// gives for them).
void graphics_colours(const std::uint8_t* pixels, std::uint8_t* out, std::size_t count);
// First and one past the last index at which two rows of `length` colours
// differ, or {0, 0}.
std::pair<int, int> differing_span(const std::uint8_t* a, const std::uint8_t* b, int length);

// The text grid: one line per text row of 80 characters, an empty line, then as
// many lines of 80 hexadecimal colour digits. Each line ends in '\n'.
std::string read_text_grid(const machine::ShownScreen& screen);

// Throws std::runtime_error naming the file when it cannot be written.
void write_png(const std::string& path, const ColourPicture& picture);

// NAME.png and NAME.txt in `folder`.
void write_shot(const std::string& folder, const std::string& name, const machine::ShownScreen& screen);

}  // namespace karomix::host
