// The text type the operations share: 0 to 32,767 bytes, one per character.
#pragma once
#include <cstddef>
#include <string>

namespace karomix {

using Text = std::string;
constexpr std::size_t longest_text = 32'767;

}  // namespace karomix
