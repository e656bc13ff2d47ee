// The icon files and the window's built-in copy are the generator's output.
#include "host/window/window_icon.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace karomix::host {
namespace {

namespace fs = std::filesystem;

// Each size has its own karomix-N.png in data/icons. The 64 entry is the one whose pixels the
// window carries built in.
const int icon_sizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

fs::path icon_folder() { return fs::path(KAROMIX_SOURCE_DIR) / "data" / "icons"; }
fs::path png_path(int size) { return icon_folder() / ("karomix-" + std::to_string(size) + ".png"); }

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The shell's "command -v" exits with 0 only when it finds the name. The name goes into the
// command line unquoted, so pass a plain command name.
bool tool_found(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A failed read leaves width and height at 0, so a caller that asserts the width stops before it
// indexes the empty pixels.
struct Rgba {
    int width = 0, height = 0;
    bool has_alpha = false;
    std::vector<std::uint8_t> pixels;
};

Rgba read_rgba(const fs::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Rgba out;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
    // The file's own alpha flag has to be read here: the next line overwrites the format with
    // RGBA, which has the flag whatever the file holds.
    out.has_alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = PNG_FORMAT_RGBA;
    // The size follows from the format just set, four bytes a pixel: 64 by 64 gives 16384 bytes.
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) return {};
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    return out;
}

TEST(WindowIcon, EverySizeIsASquareTileOnATransparentGround) {
    for (const int size : icon_sizes) {
        SCOPED_TRACE(size);
        const Rgba icon = read_rgba(png_path(size));
        ASSERT_EQ(icon.width, size);
        ASSERT_EQ(icon.height, size);
        EXPECT_TRUE(icon.has_alpha);
        // Rows lie one after another, four bytes a pixel with alpha last. At size 16, alpha(15,
        // 15) reads byte (15 * 16 + 15) * 4 + 3 = 1023, the last of 1024.
        const auto alpha = [&](int x, int y) { return icon.pixels[(y * size + x) * 4 + 3]; };
        // The rounded corners leave at most a trace of the tile in the corner pixels.
        EXPECT_LT(alpha(0, 0), 16);
        EXPECT_LT(alpha(size - 1, size - 1), 16);
        EXPECT_EQ(alpha(size / 2, size / 2), 255);
        EXPECT_EQ(alpha(size / 2, 0), 255);  // the frame reaches the edge
    }
}

TEST(WindowIcon, TheWindowShowsThe64PixelFile) {
    const Rgba icon = read_rgba(png_path(window_icon_size));
    ASSERT_EQ(icon.width, window_icon_size);
    // With both ends given, std::equal also fails when the lengths differ.
    EXPECT_TRUE(std::equal(icon.pixels.begin(), icon.pixels.end(), window_icon_rgba.begin(), window_icon_rgba.end()));
}

TEST(WindowIcon, TheGeneratorGivesTheCommittedFiles) {
    if (!tool_found("python3")) GTEST_SKIP() << "python3 is not installed; the icon generator cannot run";
    char pattern[] = "/tmp/karomix_icon_XXXXXX";
    // mkdtemp writes the folder's real name over the X's, so the pattern must be a writable array.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path out = pattern;
    const std::string command =
        "python3 '" + (fs::path(KAROMIX_SOURCE_DIR) / "tools" / "make_icon.py").string() + "' '" + out.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::vector<std::pair<fs::path, fs::path>> pairs;
    // The generator lays out the same tree under the folder it is given, so each made file pairs
    // with the committed one of the same name.
    for (const int size : icon_sizes) pairs.emplace_back(out / "data" / "icons" / png_path(size).filename(), png_path(size));
    pairs.emplace_back(out / "data" / "icons" / "karomix.svg", icon_folder() / "karomix.svg");
    pairs.emplace_back(out / "host" / "window" / "window_icon.cpp",
                       fs::path(KAROMIX_SOURCE_DIR) / "host" / "window" / "window_icon.cpp");
    for (const auto& [made, committed] : pairs) {
        SCOPED_TRACE(committed.string());
        // EXPECT rather than ASSERT lets the loop go on, so one run names each file that differs.
        EXPECT_EQ(file_bytes(made), file_bytes(committed));
    }
    fs::remove_all(out);
}

TEST(WindowIcon, TheSvgIsWellFormed) {
    if (!tool_found("xmllint")) GTEST_SKIP() << "xmllint (libxml2-utils) is not installed; the SVG cannot be checked";
    const std::string svg = (icon_folder() / "karomix.svg").string();
    EXPECT_EQ(std::system(("xmllint --noout '" + svg + "'").c_str()), 0);
    // A missing namespace is still well-formed XML, so xmllint would pass it; it is looked for
    // separately.
    EXPECT_NE(file_bytes(svg).find("xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
}

}  // namespace
}  // namespace karomix::host
