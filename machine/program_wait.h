// The BIOS wait (INT 15h, function 86h) for a program the machine started: the
// program writes the wait's length in microseconds as a decimal line to the
// descriptor that the environment variable names, and reads one byte back when
// the machine's clock has run that long. It is the machine's emulated time, so
// a headless run, whose clock stands still while a program runs, answers at
// once. Without the variable a program waits in real time by itself.
#pragma once

namespace karomix::machine::program_wait {

constexpr const char* environment_variable = "KAROMIX_WAIT_FD";
constexpr int descriptor = 3;

}  // namespace karomix::machine::program_wait
