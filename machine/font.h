// The 8 x 16 font of code page 437, generated from GNU Unifont by tools/make_font.py.
#pragma once
#include <array>
#include <cstdint>

namespace karomix::machine {

// One byte per glyph row, bit 7 the leftmost pixel.
using Glyph = std::array<std::uint8_t, 16>;
extern const std::array<Glyph, 256> font_8x16;

}  // namespace karomix::machine
