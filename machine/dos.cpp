#include "machine/dos.h"

#include <unistd.h>

#include "machine/machine.h"

namespace karomix::machine {

namespace {
constexpr std::int64_t hundredths_per_day = 24 * 60 * 60 * 100;

std::int64_t time_of_day(std::int64_t hundredths) {
    return (hundredths % hundredths_per_day + hundredths_per_day) % hundredths_per_day;
}
}  // namespace

std::uint32_t ticks_from_hundredths(std::int64_t hundredths) {
    // 1,193,180 / 65,536 ticks a second, rounded to the nearest tick.
    const std::int64_t ticks =
        (time_of_day(hundredths) * timer_hz + 50 * clock_tick_counts) / (100 * clock_tick_counts);
    return static_cast<std::uint32_t>(ticks % ticks_per_day);
}

TimeOfDay dos_time_of_day(Machine& machine) {
    machine.spend(Cost::dos_call);
    // The time set at machine start, advanced by the ticks counted since then:
    // it reads back exactly as it was set, and moves in steps of one tick
    // (5 or 6 hundredths). Once the count has started again at midnight the
    // time counts from there, 0 at the tick of the rollover.
    const std::int64_t start = time_of_day(machine.config().clock_start_hundredths);
    const std::int64_t start_ticks = ticks_from_hundredths(start);
    const std::int64_t ticks = machine.dos.tick_count;
    const auto hundredths_in = [](std::int64_t tick_count) { return tick_count * 100 * clock_tick_counts / timer_hz; };
    const std::int64_t hundredths =
        ticks >= start_ticks ? time_of_day(start + hundredths_in(ticks - start_ticks)) : hundredths_in(ticks);
    TimeOfDay time;
    time.hundredths = static_cast<int>(hundredths % 100);
    const std::int64_t seconds = hundredths / 100;
    time.second = static_cast<int>(seconds % 60);
    time.minute = static_cast<int>(seconds / 60 % 60);
    time.hour = static_cast<int>(seconds / 3600);
    return time;
}

void dos_console_output(Machine& machine, std::uint8_t character, std::uint8_t colour) {
    machine.spend(Cost::dos_call);
    teletype_output(machine, character, colour);
}

void dos_write_standard_output(Machine& machine, const std::string& bytes, std::uint8_t colour) {
    StandardStream& out = machine.dos.standard_output;
    if (out.is_console) {
        for (unsigned char c : bytes) dos_console_output(machine, c, colour);
        return;
    }
    machine.spend(Cost::dos_call);
    if (out.host_descriptor) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(1, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    } else {
        out.bytes += bytes;
    }
}

bool dos_read_standard_input(Machine& machine, std::uint8_t* byte) {
    StandardStream& in = machine.dos.standard_input;
    machine.spend(Cost::dos_call);
    if (in.host_descriptor) {
        unsigned char c = 0;
        if (::read(0, &c, 1) != 1) return false;
        *byte = c;
        return true;
    }
    if (in.position >= in.bytes.size()) return false;
    *byte = static_cast<std::uint8_t>(in.bytes[in.position++]);
    return true;
}

}  // namespace karomix::machine
