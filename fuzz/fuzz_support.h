// What the fuzz targets share: a fresh headless system whose reports go to
// collected output, and a way to run an operation that may end the process.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "context/error.h"
#include "context/system.h"

namespace karomix::fuzz {

inline HeadlessSystem quiet_system() {
    auto sys = make_headless_system();
    sys->process.output_redirected = true;
    sys->machine.dos.standard_output.is_console = false;
    return sys;
}

// Runs `operation`; an error report that ends the process is a normal outcome.
template <typename Operation>
bool ends_normally(Operation&& operation) {
    try {
        operation();
        return true;
    } catch (const ProcessExit&) {
        return false;
    }
}

inline std::string bytes_of(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// A finding the sanitizers cannot see: the property the target checks is broken.
[[noreturn]] inline void broken(const char* what) {
    std::fprintf(stderr, "broken property: %s\n", what);
    std::abort();
}

}  // namespace karomix::fuzz
