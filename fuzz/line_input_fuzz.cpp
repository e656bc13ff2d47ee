// The line editor fed any keys: each key is three bytes, the key word as the
// BIOS stores it and the milliseconds before it. Enter ends the line.
#include <cstdint>

#include "console/line_input.h"
#include "console/screen.h"
#include "console/text_output.h"
#include "fuzz/fuzz_support.h"
#include "machine/bios_keyboard.h"

using namespace karomix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return -1;
    auto sys = fuzz::quiet_system();
    // Where the line starts: anywhere on the screen, as a caller may leave the cursor.
    const int row = 1 + data[0] % 25;
    const int column = 1 + data[1] % 80;
    const bool keep_row = (data[2] & 1) != 0;
    const Text prompt(static_cast<std::size_t>(data[2] >> 1) % 100, 'p');
    constexpr machine::Counts ms = machine::timer_hz / 1000;
    machine::Counts at = ms;
    for (std::size_t i = 3; i + 3 <= size; i += 3) {
        const auto word = static_cast<std::uint16_t>(data[i] | data[i + 1] << 8);
        at += data[i + 2] * ms;
        sys->machine.schedule(at, [word](machine::Machine& m) { machine::bios_keyboard_store(m, word); });
    }
    // Enter, again every 50 ms, in case the buffer was full the first time.
    struct Enter {
        void operator()(machine::Machine& m) const {
            machine::bios_keyboard_store(m, 0x1C0D);
            m.schedule(m.now() + 50 * ms, Enter{});
        }
    };
    sys->machine.schedule(at + ms, Enter{});
    fuzz::ends_normally([&] {
        move_text_cursor(sys, row, column);
        const Text line = read_line(sys, prompt, keep_row);
        if (line.size() > 255) fuzz::broken("a line longer than 255 characters");
    });
    return 0;
}
