// SHA-256 (FIPS 180-4) and the base64 of RFC 4648, for replays: small enough
// to build the same into the native and the WebAssembly programs.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace karomix::host {

class Sha256 {
public:
    void add(std::string_view bytes);
    // The digest of everything added; the object is spent afterwards.
    std::array<std::uint8_t, 32> finish();

private:
    void compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::array<std::uint8_t, 64> block_{};
    std::size_t filled_ = 0;
    std::uint64_t length_ = 0;  // bytes added
};

// The digest of `bytes` in 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

std::string base64_encode(std::string_view bytes);
// Nothing for text that is not canonical base64 (padding included).
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace karomix::host
