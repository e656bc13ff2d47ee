// The intro that the game runs before it asks for the player's name: a title
// and how to play (programs/intro.h), as plain console lines. It ends by itself.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "machine/program_wait.h"
#include "programs/intro.h"

namespace {

// The machine that started the program names its wait descriptor.
int machine_wait_descriptor() {
    using namespace karomix::machine;
    const char* text = std::getenv(program_wait::environment_variable);
    if (text == nullptr) return -1;
    int descriptor = -1;
    const char* end = text + std::strlen(text);
    const auto read = std::from_chars(text, end, descriptor);
    return read.ec == std::errc() && read.ptr == end ? descriptor : -1;
}

// In the machine's time when it offers its wait, else in real time.
void linger(long microseconds) {
    const int descriptor = machine_wait_descriptor();
    if (descriptor >= 0) {
        const std::string request = std::to_string(microseconds) + "\n";
        ssize_t sent = 0;
        while ((sent = ::write(descriptor, request.data(), request.size())) < 0 && errno == EINTR) {}
        if (sent == static_cast<ssize_t>(request.size())) {
            char done = 0;
            while (::read(descriptor, &done, 1) < 0 && errno == EINTR) {}
            return;  // answered, or the machine is gone
        }
    }
    ::usleep(static_cast<useconds_t>(microseconds));
}

}  // namespace

int main() {
    for (const char* line : karomix::programs::intro_lines()) std::printf("%s\r\n", line);
    std::fflush(stdout);
    linger(karomix::programs::intro_linger_milliseconds * 1000L);
    return 0;
}
