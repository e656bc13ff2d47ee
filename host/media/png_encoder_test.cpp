/*
 * Encodes images with encode_png and has libpng read them back from memory. The colour numbers
 * survive the round trip because image_of builds a palette whose red level identifies the entry,
 * and decoded_indices divides it back into a number. Two further tests bound the size of a plain
 * screen and check crc32 against its well-known check value.
 */
#include "host/media/png_encoder.h"

#include <gtest/gtest.h>
#include <png.h>

#include <random>

namespace karomix::host {
namespace {

// The colour numbers libpng reads back from the encoded file.
std::vector<std::uint8_t> decoded_indices(const std::string& file, int* width, int* height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
        // width and height are written only on success, so after a failure the caller's zeros fail
        // its size checks too.
        ADD_FAILURE() << image.message;
        return {};
    }
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        ADD_FAILURE() << image.message;
        return {};
    }
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    // The test palette gives colour n the red level n * 16.
    std::vector<std::uint8_t> indices;
    for (std::size_t i = 0; i < rgb.size(); i += 3) indices.push_back(static_cast<std::uint8_t>(rgb[i] / 16));
    return indices;
}

IndexedImage image_of(int width, int height, const std::vector<std::uint8_t>& colours) {
    IndexedImage image;
    image.width = width;
    image.height = height;
    for (int i = 0; i < 16; ++i) image.palette[i] = static_cast<std::uint32_t>(i * 16) << 16 | 0x0080FF;
    const std::size_t stride = static_cast<std::size_t>(width + 1) / 2;
    image.packed_rows.assign(stride * static_cast<std::size_t>(height), 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t c = colours[static_cast<std::size_t>(y) * width + x];
            // Even x goes in the high nibble: colours 3 and 9 pack to 0x39. ORing works because
            // the rows start out zeroed, and an odd width leaves the last low nibble 0.
            image.packed_rows[y * stride + x / 2] |= static_cast<std::uint8_t>(c << ((x & 1) ? 0 : 4));
        }
    }
    return image;
}

// Runs longer than a match, repeats farther back than the window, noise that
// matches nothing, and an odd width: each a different path through the deflater.
TEST(PngEncoder, LibpngReadsBackEveryPixel) {
    std::mt19937 random(7);
    struct Case {
        const char* what;
        int width, height;
        std::vector<std::uint8_t> colours;
    };
    std::vector<Case> cases;
    cases.push_back({"one colour", 640, 480, std::vector<std::uint8_t>(640 * 480, 3)});
    std::vector<std::uint8_t> noise(640 * 480);
    for (auto& c : noise) c = static_cast<std::uint8_t>(random() % 16);
    cases.push_back({"noise", 640, 480, noise});
    std::vector<std::uint8_t> stripes(641 * 101);
    for (std::size_t i = 0; i < stripes.size(); ++i) stripes[i] = static_cast<std::uint8_t>((i / 7 + i / 641) % 16);
    cases.push_back({"stripes, odd width", 641, 101, stripes});
    std::vector<std::uint8_t> far(640 * 400);
    // From row 100 on, each row copies the one 100 rows earlier. With 320 packed bytes and a
    // filter byte a row, that is a distance of 32100, close to the limit of 32768.
    for (std::size_t i = 0; i < far.size(); ++i) far[i] = static_cast<std::uint8_t>(i < 100 * 640 ? random() % 16 : far[i - 100 * 640]);
    cases.push_back({"repeats 32 KB back", 640, 400, far});
    cases.push_back({"one pixel", 1, 1, {9}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = encode_png(image_of(c.width, c.height, c.colours));
        int width = 0, height = 0;
        const auto indices = decoded_indices(file, &width, &height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_TRUE(indices == c.colours);
    }
}

TEST(PngEncoder, AScreenOfOneColourTakesAFewHundredBytes) {
    // The 480 rows of 321 bytes are 154080 zeros, about 598 matches of up to 258 bytes. A full
    // match costs 8 + 5 = 13 bits, so they take about 972 bytes before the chunk overhead.
    const std::string file = encode_png(image_of(640, 480, std::vector<std::uint8_t>(640 * 480, 0)));
    EXPECT_LT(file.size(), 1200u);
}

TEST(PngEncoder, CrcOfTheCheckString) {
    const std::string check = "123456789";
    EXPECT_EQ(crc32({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()}), 0xCBF43926u);
}

}  // namespace
}  // namespace karomix::host
