// The intro that the game runs before it asks for the player's name. It ends by itself.
#include <unistd.h>

#include <cstdio>

#include "programs/intro.h"

int main() {
    for (const char* line : karomix::programs::intro_lines()) std::printf("%s\r\n", line);
    std::fflush(stdout);
    ::usleep(karomix::programs::intro_linger_milliseconds * 1000);
    return 0;
}
