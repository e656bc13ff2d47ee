// A PNG encoder of our own for the 16-colour captures: the same bytes on every
// build, with no compression library (the WebAssembly build has none).
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace karomix::host {

// A paletted image of 4 bits a pixel, rows packed two pixels a byte with the
// left one in the high nibble, `(width + 1) / 2` bytes a row.
struct IndexedImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> packed_rows;
    std::array<std::uint32_t, 16> palette{};  // 0xRRGGBB
};

// The whole PNG file: no row filter, one deflate block of fixed Huffman codes.
std::string encode_png(const IndexedImage& image);

// The zlib stream (RFC 1950) of `data`, deflated with fixed Huffman codes.
std::string zlib_compress(std::span<const std::uint8_t> data);

std::uint32_t crc32(std::span<const std::uint8_t> data, std::uint32_t crc = 0);

}  // namespace karomix::host
