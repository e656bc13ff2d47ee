/*
 * Turns packed 4-bit rows into the bytes of a PNG file. encode_png puts a filter byte before each
 * row, hands the result to zlib_compress and wraps the stream with put_chunk. zlib_compress looks
 * for repeats and sends literals and matches through put_symbol and put_match, while BitWriter
 * packs their bits onto the end of the same output string. Because that string is shared, the
 * writer has to be flushed before whole bytes such as the checksum are appended.
 */
#include "host/media/png_encoder.h"

#include <algorithm>

namespace karomix::host {

namespace {

// The farthest distance the tables below can express: base 24577 plus 8191, the most that 13 extra
// bits hold, is 32768.
constexpr int window_size = 32768;
constexpr int min_match = 3;
constexpr int max_match = 258;
constexpr int hash_bits = 15;

// Entry n belongs to symbol 257 + n. Length 100 falls under base 99, entry 22, so it is sent as
// symbol 279 with 100 - 99 = 1 in 4 extra bits. Length 258 has an entry of its own without extra
// bits.
constexpr std::array<std::uint16_t, 29> length_base = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> length_extra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> distance_base = {1,    2,    3,    4,    5,    7,     9,     13,    17,   25,
                                                         33,   49,   65,   97,   129,  193,   257,   385,   513,  769,
                                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> distance_extra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Bits go out least significant first; Huffman codes are sent from their top bit.
class BitWriter {
public:
    explicit BitWriter(std::string& out) : out_(out) {}
    // The value must have no bits above count, or they would mix with what follows. At most 7 bits
    // stay behind between calls, so the 64-bit buffer has ample room.
    void bits(std::uint32_t value, int count) {
        buffer_ |= static_cast<std::uint64_t>(value) << filled_;
        filled_ += count;
        while (filled_ >= 8) {
            out_ += static_cast<char>(buffer_ & 0xFF);
            buffer_ >>= 8;
            filled_ -= 8;
        }
    }
    void code(std::uint32_t code, int length) {
        std::uint32_t reversed = 0;
        // Symbol 257 is code 1 in 7 bits and becomes 0x40, so that bits() sends its top bit first.
        for (int i = 0; i < length; ++i) reversed |= ((code >> i) & 1u) << (length - 1 - i);
        bits(reversed, length);
    }
    void flush() {
        if (filled_ > 0) out_ += static_cast<char>(buffer_ & 0xFF);
        buffer_ = 0;
        filled_ = 0;
    }

private:
    std::string& out_;
    std::uint64_t buffer_ = 0;
    int filled_ = 0;
};

// The fixed literal/length code of RFC 1951, 3.2.6.
void put_symbol(BitWriter& writer, int symbol) {
    if (symbol < 144) writer.code(0x30 + symbol, 8);
    else if (symbol < 256) writer.code(0x190 + symbol - 144, 9);
    else if (symbol < 280) writer.code(symbol - 256, 7);
    else writer.code(0xC0 + symbol - 280, 8);
}

void put_match(BitWriter& writer, int length, int distance) {
    const auto length_code = static_cast<int>(std::upper_bound(length_base.begin(), length_base.end(), length) -
                                              length_base.begin()) - 1;
    put_symbol(writer, 257 + length_code);
    writer.bits(static_cast<std::uint32_t>(length - length_base[length_code]), length_extra[length_code]);
    const auto distance_code = static_cast<int>(std::upper_bound(distance_base.begin(), distance_base.end(), distance) -
                                                distance_base.begin()) - 1;
    writer.code(static_cast<std::uint32_t>(distance_code), 5);
    writer.bits(static_cast<std::uint32_t>(distance - distance_base[distance_code]), distance_extra[distance_code]);
}

// Reads three bytes, so the caller must keep i + 2 inside data. The top 15 bits of the product
// index the head table.
std::uint32_t hash_at(std::span<const std::uint8_t> data, std::size_t i) {
    const std::uint32_t v = data[i] | (data[i + 1] << 8) | (data[i + 2] << 16);
    return (v * 2654435761u) >> (32 - hash_bits);
}

std::uint32_t adler32(std::span<const std::uint8_t> data) {
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void put_chunk(std::string& out, const char* type, const std::string& body) {
    put_u32(out, static_cast<std::uint32_t>(body.size()));
    // The CRC covers the type and the body but not the length field before them.
    const std::string typed = std::string(type, 4) + body;
    out += typed;
    put_u32(out, crc32({reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size()}));
}

}  // namespace

std::uint32_t crc32(std::span<const std::uint8_t> data, std::uint32_t crc) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // This inversion undoes the one on return, so passing an earlier result as crc continues it
    // over the next piece of data.
    crc = ~crc;
    for (std::uint8_t byte : data) crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Greedy LZ77 over one candidate per hash: the captures are mostly long runs,
// which distance-1 matches of 258 bytes take in a few bits.
std::string zlib_compress(std::span<const std::uint8_t> data) {
    std::string out;
    out += static_cast<char>(0x78);  // deflate, 32 KB window
    out += static_cast<char>(0x01);  // fastest compression; 0x7801 is a multiple of 31
    BitWriter writer(out);
    writer.bits(1, 1);  // the final block
    writer.bits(1, 2);  // fixed Huffman codes
    // Holds the latest position entered for each hash, or -1 for none. Positions are signed 32-bit
    // numbers, so the input must stay below 2 GB.
    std::vector<std::int32_t> head(std::size_t{1} << hash_bits, -1);
    const std::size_t size = data.size();
    std::size_t i = 0;
    while (i < size) {
        int length = 0, distance = 0;
        if (i + min_match <= size) {
            const std::uint32_t h = hash_at(data, i);
            const std::int32_t candidate = head[h];
            head[h] = static_cast<std::int32_t>(i);
            if (candidate >= 0 && i - static_cast<std::size_t>(candidate) <= window_size) {
                const std::size_t limit = std::min<std::size_t>(max_match, size - i);
                // The comparison starts at the first byte because different bytes can share a
                // hash. It may run past i into the bytes being matched: 1000 equal bytes become
                // one literal, three matches of 258 and one of 225, each at distance 1.
                std::size_t n = 0;
                while (n < limit && data[candidate + n] == data[i + n]) ++n;
                if (n >= min_match) {
                    length = static_cast<int>(n);
                    distance = static_cast<int>(i - static_cast<std::size_t>(candidate));
                }
            }
        }
        if (length == 0) {
            put_symbol(writer, data[i]);
            ++i;
            continue;
        }
        put_match(writer, length, distance);
        // Positions inside the match are entered too, so that later searches find the nearest
        // copy; i itself was entered above.
        for (std::size_t j = i + 1; j < i + static_cast<std::size_t>(length) && j + min_match <= size; ++j) {
            head[hash_at(data, j)] = static_cast<std::int32_t>(j);
        }
        i += static_cast<std::size_t>(length);
    }
    // Symbol 256 ends the block and is sent for empty input as well. flush() then pads to a whole
    // byte, where the checksum of the uncompressed data begins.
    put_symbol(writer, 256);
    writer.flush();
    put_u32(out, adler32(data));
    return out;
}

std::string encode_png(const IndexedImage& image) {
    std::string out("\x89PNG\r\n\x1A\n", 8);
    std::string header;
    put_u32(header, static_cast<std::uint32_t>(image.width));
    put_u32(header, static_cast<std::uint32_t>(image.height));
    header += '\x04';  // bit depth
    header += '\x03';  // colour type: palette
    header += std::string(3, '\0');  // deflate, adaptive filters, no interlace
    put_chunk(out, "IHDR", header);
    std::string palette;
    for (std::uint32_t rgb : image.palette) {
        palette += static_cast<char>(rgb >> 16);
        palette += static_cast<char>(rgb >> 8);
        palette += static_cast<char>(rgb);
    }
    put_chunk(out, "PLTE", palette);
    // Every row starts with its filter type, 0 (none).
    const std::size_t stride = static_cast<std::size_t>(image.width + 1) / 2;
    std::vector<std::uint8_t> filtered;
    filtered.reserve((stride + 1) * static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        filtered.push_back(0);
        // packed_rows must hold at least stride * height bytes. A width of 641 gives a stride of
        // 321, with the last low nibble of a row unused.
        const auto row = image.packed_rows.begin() + static_cast<std::ptrdiff_t>(stride * static_cast<std::size_t>(y));
        filtered.insert(filtered.end(), row, row + static_cast<std::ptrdiff_t>(stride));
    }
    put_chunk(out, "IDAT", zlib_compress(filtered));
    put_chunk(out, "IEND", "");
    return out;
}

}  // namespace karomix::host
