// The VGA display memory: the shown mode, the 640 x 480 pixel store, the text
// cells, the BIOS cursor and the teletype output used by DOS console output.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>

namespace karomix::machine {

class Machine;

enum class VideoMode : std::uint8_t {
    text_80x25 = 0x03,
    graphics_640x480 = 0x12,
};

constexpr int screen_width = 640;
constexpr int screen_height = 480;
constexpr int text_columns = 80;
constexpr int text_rows_text_mode = 25;
constexpr int text_rows_graphics_mode = 30;
constexpr int cell_width = 8;
constexpr int cell_height = 16;

struct TextCell {
    std::uint8_t character = ' ';
    std::uint8_t attribute = 0x07;
    bool operator==(const TextCell&) const = default;
};

// The BIOS cursor: 0-based row and column, and its shape in scan lines of the
// 8-line scale (start 6, end 7 is the normal underline of the text mode).
struct BiosCursor {
    int row = 0;
    int column = 0;
    std::uint8_t start_line = 6;
    std::uint8_t end_line = 7;
    bool hidden = false;
    bool operator==(const BiosCursor&) const = default;
};

// 6-bit levels of the 16 default colours.
struct PaletteEntry {
    std::uint8_t red, green, blue;
};
constexpr std::array<PaletteEntry, 16> default_palette = {{
    {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
    {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
    {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
    {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63},
}};

// The rows of a store that may have changed since its reader last took them:
// every row a write changed, perhaps more (a write may mark what it wrote
// without looking). A front end compares and converts only those rows.
template <int Rows>
class ChangedRows {
public:
    void mark(int row) { words_[static_cast<std::size_t>(row) / 64] |= std::uint64_t{1} << (row % 64); }
    // Rows first..last, both included; none when first > last.
    void mark(int first, int last) {
        for (int row = first; row <= last;) {
            const int in_word = std::min(64 - row % 64, last - row + 1);
            const std::uint64_t bits = in_word == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << in_word) - 1;
            words_[static_cast<std::size_t>(row) / 64] |= bits << (row % 64);
            row += in_word;
        }
    }
    void mark_all() { mark(0, Rows - 1); }
    bool test(int row) const { return (words_[static_cast<std::size_t>(row) / 64] >> (row % 64) & 1) != 0; }
    bool any() const {
        return std::any_of(words_.begin(), words_.end(), [](std::uint64_t word) { return word != 0; });
    }
    // The rows marked so far; from now on none.
    ChangedRows take() {
        const ChangedRows taken = *this;
        words_.fill(0);
        return taken;
    }

private:
    std::array<std::uint64_t, (Rows + 63) / 64> words_{};
};

// The display memory. Whatever writes `pixels` or `cells` marks the rows it
// changed in `changed_pixel_rows` / `changed_cell_rows`.
struct Display {
    VideoMode mode = VideoMode::text_80x25;
    std::array<std::uint8_t, screen_width * screen_height> pixels{};
    std::array<TextCell, text_columns * text_rows_text_mode> cells{};
    ChangedRows<screen_height> changed_pixel_rows;
    ChangedRows<text_rows_text_mode> changed_cell_rows;
    BiosCursor cursor;
    // BIOS equipment word, low byte: bits 4-5 give the initial display type (10b = 80-column colour).
    std::uint8_t equipment_low = 0x20;

    int rows() const {
        return mode == VideoMode::text_80x25 ? text_rows_text_mode : text_rows_graphics_mode;
    }
};

// What the front end shows: a copy handed over at each vertical retrace.
struct ShownScreen {
    VideoMode mode = VideoMode::text_80x25;
    std::array<std::uint8_t, screen_width * screen_height> pixels{};
    std::array<TextCell, text_columns * text_rows_text_mode> cells{};
    BiosCursor cursor;
};

// BIOS video services used by DOS and the system.
void set_video_mode(Machine& machine, VideoMode mode);
// Teletype output (DOS console output): CR, LF, BS and BEL act, other bytes are
// drawn at the cursor; the screen scrolls at the bottom. On the graphics screen
// glyphs are drawn in `colour`; on the text screen the cell keeps its attribute.
void teletype_output(Machine& machine, std::uint8_t character, std::uint8_t colour = 15);
// Draws one glyph of the font into the cell at 0-based (row, column) of the
// graphics screen: glyph pixels in `colour`, the rest of the cell colour 0.
void draw_glyph(Display& display, int row, int column, std::uint8_t character, std::uint8_t colour);
// Scrolls the 0-based text rows first_row..last_row up by one row (16 pixel rows
// on the graphics screen); the freed bottom row becomes blank cells with
// `blank_attribute` on the text screen, colour 0 on the graphics screen.
// Rows outside the window are untouched.
void scroll_rows_up(Display& display, int first_row, int last_row, std::uint8_t blank_attribute = 0x07);
void copy_shown_screen(const Display& display, ShownScreen& out);

}  // namespace karomix::machine
