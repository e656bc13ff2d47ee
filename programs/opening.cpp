// The intro that the game runs before it asks for the player's name: a title
// and how to play, as plain console lines. It ends by itself.
#include <unistd.h>

#include <cstdio>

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

constexpr useconds_t linger_microseconds = 400'000;

}  // namespace

int main() {
    for (const char* line : lines) std::printf("%s\r\n", line);
    std::fflush(stdout);
    ::usleep(linger_microseconds);
    return 0;
}
