#include "programs/intro.h"

namespace karomix::programs {

namespace {

constexpr const char* lines[] = {
    "",
    "        K A R O M I X    v1.61m",
    "        ~~~~~~~~~~~~~~~~~~~~~~~",
    "        Keep the ball in play!",
    "",
    "        Move the mouse to steer the paddle.",
    "        Yellow bricks, the paddle and the magenta bumper score;",
    "        the floor and the blue bars at the bottom cost points.",
    "",
    "        s  switches the sound on and off",
    "        Q  stops the round",
    "",
};

}  // namespace

std::span<const char* const> intro_lines() { return lines; }

}  // namespace karomix::programs
