// The window's icon: the pixels of data/icons/karomix-64.png, built in so
// that the window reads no file at run time (host/window_icon.cpp is written
// by tools/make_icon.py).
#pragma once
#include <array>
#include <cstdint>

namespace karomix::host {

constexpr int window_icon_size = 64;
extern const std::array<std::uint8_t, window_icon_size * window_icon_size * 4> window_icon_rgba;

}  // namespace karomix::host
