/*
 * Turns the screen the machine shows into a picture of colour indices, a text grid, and the PNG
 * and text files that hold them. `write_shot` runs the whole path: `render_picture` fills a
 * `ColourPicture`, `write_png` packs and encodes it, and `read_text_grid` reads the same screen
 * back as characters by matching cell patterns against the font. The font lookup is built once, at
 * first use, and only read after that. Failures to write surface as `std::runtime_error` with the
 * path in the message.
 */
#include "host/media/capture.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "host/media/png_encoder.h"
#include "machine/font.h"

namespace karomix::host {

namespace {

using machine::cell_height;
using machine::cell_width;
using machine::screen_width;
using machine::text_columns;

// The 16 rows of a cell as 128 bits, rows 0 to 7 in `high` and 8 to 15 in `low`, so that comparing
// two patterns takes two integer compares.
struct GlyphKey {
    std::uint64_t high = 0, low = 0;
    bool operator==(const GlyphKey&) const = default;
};

struct GlyphKeyHash {
    // Need not be unique: the map settles collisions with `operator==`.
    std::size_t operator()(const GlyphKey& key) const {
        return static_cast<std::size_t>((key.high * 0x9E3779B97F4A7C15ull) ^ (key.low + (key.high >> 29)));
    }
};

// `rows` must have 16 readable bytes. The first row of each half ends in its top byte.
GlyphKey key_of(const std::uint8_t* rows) {
    GlyphKey key;
    for (int i = 0; i < 8; ++i) key.high = key.high << 8 | rows[i];
    for (int i = 8; i < 16; ++i) key.low = key.low << 8 | rows[i];
    return key;
}

bool is_printable(int code) { return code >= 32 && code <= 126; }

// What each glyph of the font reads as: the character shown in the grid, or
// '#' for a glyph that no printable character has. Several codes share some
// glyphs (0, 32 and 255 are all blank); the printable one wins.
class GlyphTable {
public:
    // Codes go in ascending order, so of two printable characters with the same glyph the lower
    // one stays. For the blank, code 0 enters '#', code 32 replaces it with a space, and 255
    // changes nothing.
    GlyphTable() {
        for (int code = 0; code < 256; ++code) {
            const GlyphKey key = key_of(machine::font_8x16[code].data());
            const char shown = is_printable(code) ? static_cast<char>(code) : '#';
            auto [place, inserted] = characters_.emplace(key, shown);
            if (!inserted && place->second == '#' && shown != '#') place->second = shown;
        }
    }
    // Null when the pattern is no glyph of the font.
    const char* find(const GlyphKey& key) const {
        // The pointer leads into the map, which is never changed after construction, so it stays
        // good as long as the table does.
        const auto found = characters_.find(key);
        return found == characters_.end() ? nullptr : &found->second;
    }
    static bool is_blank(const GlyphKey& key) { return key == GlyphKey{}; }

private:
    std::unordered_map<GlyphKey, char, GlyphKeyHash> characters_;
};

const GlyphTable& glyph_table() {
    static const GlyphTable table;
    return table;
}

struct CellReading {
    char character = ' ';
    int colour = 0;
};

// `row` and `column` count cells, not pixels. A cell reads as a character only if its ink has one
// colour on a background of 0; a second nonzero colour makes it '#' with colour 0.
CellReading read_graphics_cell(const std::uint8_t* pixels, int row, int column) {
    const std::uint8_t* line = pixels + row * cell_height * screen_width + column * cell_width;
    std::uint8_t rows[cell_height];
    int colour = 0;
    for (int y = 0; y < cell_height; ++y, line += screen_width) {
        std::uint8_t bits = 0;
        for (int x = 0; x < cell_width; ++x) {
            const std::uint8_t pixel = line[x];
            if (pixel == 0) continue;
            if (colour == 0) {
                colour = pixel;
            } else if (pixel != colour) {
                return {'#', 0};
            }
            // The leftmost pixel goes to the top bit, the order in which the font stores its rows.
            bits |= static_cast<std::uint8_t>(0x80 >> x);
        }
        rows[y] = bits;
    }
    if (colour == 0) return {' ', 0};
    const char* character = glyph_table().find(key_of(rows));
    if (character == nullptr) return {'#', 0};
    return {*character, colour};
}

CellReading read_text_cell(const machine::TextCell& cell) {
    const GlyphKey key = key_of(machine::font_8x16[cell.character].data());
    if (GlyphTable::is_blank(key)) return {' ', 0};
    // `find` cannot give null here, because the table holds the pattern of each font code. Only
    // the foreground is reported; the background is left out.
    return {*glyph_table().find(key), cell.attribute & 0x0F};
}

constexpr char hex_digits[] = "0123456789ABCDEF";

}  // namespace

std::array<std::uint32_t, 16> palette_rgb() {
    std::array<std::uint32_t, 16> rgb{};
    // From 0..63 to 0..255, where adding 31 rounds to nearest: 32 gives (8160 + 31) / 63 = 130,
    // and 63 gives 255.
    const auto scale = [](std::uint32_t level) { return (level * 255 + 31) / 63; };
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        const auto& entry = machine::default_palette[i];
        rgb[i] = scale(entry.red) << 16 | scale(entry.green) << 8 | scale(entry.blue);
    }
    return rgb;
}

void graphics_colours(const std::uint8_t* pixels, std::uint8_t* out, std::size_t count) {
    // Eight pixels at a time: the window does this at every frame.
    std::size_t i = 0;
    // The mask is the same for each byte, so byte order does not matter. With a count of 20, two
    // rounds do 16 pixels and the loop below the last 4.
    for (; i + 8 <= count; i += 8) {
        std::uint64_t eight;
        std::memcpy(&eight, pixels + i, 8);
        eight &= 0x0F0F0F0F0F0F0F0FULL;
        std::memcpy(out + i, &eight, 8);
    }
    for (; i < count; ++i) out[i] = pixels[i] & 0x0F;
}

namespace {

std::uint64_t eight_at(const std::uint8_t* bytes) {
    // Copied rather than read through a cast pointer, since a row position need not be aligned to
    // 8.
    std::uint64_t eight;
    std::memcpy(&eight, bytes, 8);
    return eight;
}

bool same_eight(const std::uint8_t* a, const std::uint8_t* b) { return eight_at(a) == eight_at(b); }

// One branch for 32 bytes: most rows are the same as before.
bool same_thirty_two(const std::uint8_t* a, const std::uint8_t* b) {
    return ((eight_at(a) ^ eight_at(b)) | (eight_at(a + 8) ^ eight_at(b + 8)) | (eight_at(a + 16) ^ eight_at(b + 16)) |
            (eight_at(a + 24) ^ eight_at(b + 24))) == 0;
}

}  // namespace

// Eight bytes at a time from either end: the page compares every row of the
// picture at every frame, and its C library's memcmp goes byte by byte.
std::pair<int, int> differing_span(const std::uint8_t* a, const std::uint8_t* b, int length) {
    // The result is half-open. If only byte 35 of 40 differs, the block steps stop at 32, the byte
    // step at 35, and the end comes back from 40 to 36: {35, 36}.
    int first = 0;
    while (first + 32 <= length && same_thirty_two(a + first, b + first)) first += 32;
    while (first + 8 <= length && same_eight(a + first, b + first)) first += 8;
    while (first < length && a[first] == b[first]) ++first;
    // Equal rows must leave here: past this point byte `first` is known to differ, which is what
    // stops the last loop below without a bounds check.
    if (first == length) return {0, 0};
    int end = length;
    while (end - 8 >= first && same_eight(a + end - 8, b + end - 8)) end -= 8;
    while (a[end - 1] == b[end - 1]) --end;
    return {first, end};
}

void render_picture(const machine::ShownScreen& screen, ColourPicture& out, TextCursor cursor) {
    out.width = screen_width;
    if (screen.mode != machine::VideoMode::text_80x25) {
        out.height = machine::screen_height;
        out.colours.resize(screen.pixels.size());
        graphics_colours(screen.pixels.data(), out.colours.data(), screen.pixels.size());
        return;
    }
    out.height = text_mode_height;
    out.colours.resize(static_cast<std::size_t>(out.width) * out.height);
    for (int row = 0; row < machine::text_rows_text_mode; ++row) {
        for (int column = 0; column < text_columns; ++column) {
            const machine::TextCell& cell = screen.cells[row * text_columns + column];
            const machine::Glyph& glyph = machine::font_8x16[cell.character];
            const std::uint8_t foreground = cell.attribute & 0x0F;
            // Three bits only, so the attribute's top bit has no effect: 0x9E gives foreground 14
            // on background 1.
            const std::uint8_t background = (cell.attribute >> 4) & 0x07;
            std::uint8_t* line = out.colours.data() + row * cell_height * screen_width + column * cell_width;
            for (int y = 0; y < cell_height; ++y, line += screen_width) {
                for (int x = 0; x < cell_width; ++x) line[x] = (glyph[y] & (0x80 >> x)) ? foreground : background;
            }
        }
    }
    const machine::BiosCursor& c = screen.cursor;
    // Drawn after the cells so that it covers them. The range checks come before the cursor's
    // position is used as an index.
    if (cursor == TextCursor::shown && !c.hidden && c.row >= 0 && c.row < machine::text_rows_text_mode &&
        c.column >= 0 && c.column < text_columns && c.start_line <= c.end_line) {
        // The shape is given in the 8-line scale; a cell here has 16 lines.
        const std::uint8_t colour = screen.cells[c.row * text_columns + c.column].attribute & 0x0F;
        const int first = c.start_line * 2, last = std::min(c.end_line * 2 + 1, cell_height - 1);
        for (int y = first; y <= last; ++y) {
            std::uint8_t* line = out.colours.data() + (c.row * cell_height + y) * screen_width + c.column * cell_width;
            std::memset(line, colour, cell_width);
        }
    }
}

// Two blocks of equal shape with an empty line between: the characters, then one hex digit of
// colour for each, at the same row and column.
std::string read_text_grid(const machine::ShownScreen& screen) {
    const bool text_mode = screen.mode == machine::VideoMode::text_80x25;
    const int rows = text_mode ? machine::text_rows_text_mode : machine::text_rows_graphics_mode;
    std::string characters, colours;
    characters.reserve(rows * (text_columns + 1));
    colours.reserve(rows * (text_columns + 1));
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < text_columns; ++column) {
            const CellReading cell = text_mode ? read_text_cell(screen.cells[row * text_columns + column])
                                               : read_graphics_cell(screen.pixels.data(), row, column);
            characters += cell.character;
            colours += hex_digits[cell.colour & 0x0F];
        }
        characters += '\n';
        colours += '\n';
    }
    return characters + "\n" + colours;
}

void write_png(const std::string& path, const ColourPicture& picture) {
    const auto fail = [&path](const std::string& why) {
        throw std::runtime_error("cannot write " + path + ": " + why);
    };
    IndexedImage image;
    image.width = picture.width;
    image.height = picture.height;
    image.palette = palette_rgb();
    // Four bits a pixel: two pixels a byte, the left one in the high nibble.
    const std::size_t stride = static_cast<std::size_t>(picture.width + 1) / 2;
    // The zero fill matters, as the pixels are ORed in: colours 10 and 3 make 0xA3.
    image.packed_rows.assign(stride * static_cast<std::size_t>(picture.height), 0);
    for (int y = 0; y < picture.height; ++y) {
        std::uint8_t* row = image.packed_rows.data() + static_cast<std::size_t>(y) * stride;
        const std::uint8_t* colours = picture.colours.data() + static_cast<std::size_t>(y) * picture.width;
        for (int x = 0; x < picture.width; ++x) {
            row[x / 2] |= static_cast<std::uint8_t>((colours[x] & 0x0F) << ((x & 1) ? 0 : 4));
        }
    }
    // Encoded before the file is opened, because opening with "wb" empties an existing one.
    const std::string bytes = encode_png(image);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file) fail(std::strerror(errno));
    // The flush brings out errors of buffered data, such as a full disk, while they can still be
    // reported; the result of the closing `fclose` is dropped.
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() || std::fflush(file.get()) != 0) {
        fail(std::strerror(errno));
    }
}

// The picture goes first, so if it fails no text file is written. The folder must exist already,
// as `fopen` does not create it.
void write_shot(const std::string& folder, const std::string& name, const machine::ShownScreen& screen) {
    const std::string base = folder + "/" + name;
    ColourPicture picture;
    render_picture(screen, picture);
    write_png(base + ".png", picture);
    const std::string grid = read_text_grid(screen);
    const std::string path = base + ".txt";
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file || std::fwrite(grid.data(), 1, grid.size(), file.get()) != grid.size() ||
        std::fflush(file.get()) != 0) {
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    }
}

}  // namespace karomix::host
