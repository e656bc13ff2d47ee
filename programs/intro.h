// What the intro shows: a title and how to play, as plain console lines, and
// how long it stays before it ends by itself.
#pragma once
#include <span>

namespace karomix::programs {

std::span<const char* const> intro_lines();
constexpr int intro_linger_milliseconds = 400;

}  // namespace karomix::programs
