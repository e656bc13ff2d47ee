// Fatal errors and the end of the process: the numbered error report, the key
// prompt and the end sequence that every end runs.
#pragma once
#include <cstdint>
#include <source_location>
#include <string_view>

#include "process/process_record.h"

namespace karomix {

struct System;

// Thrown once the end sequence has run; only the process entry (and tests) catch it.
struct ProcessExit {
    int exit_code = 0;
};

namespace error {
constexpr ErrorCode illegal_function_call = 0x1005;  // 5
constexpr ErrorCode overflow = 0x1006;               // 6
constexpr ErrorCode out_of_memory = 0x1007;          // 7
constexpr ErrorCode division_by_zero = 0x100B;       // 11
constexpr ErrorCode out_of_string_space = 0x100E;    // 14
constexpr ErrorCode device_timeout = 0x1018;         // 24
constexpr ErrorCode device_fault = 0x1019;           // 25
constexpr ErrorCode out_of_paper = 0x101B;           // 27
constexpr ErrorCode bad_file_name_or_number = 0x1034;// 52
constexpr ErrorCode file_not_found = 0x1035;         // 53
constexpr ErrorCode bad_file_mode = 0x1036;          // 54
constexpr ErrorCode file_already_open = 0x1037;      // 55
constexpr ErrorCode device_io_error = 0x1039;        // 57
constexpr ErrorCode disk_full = 0x103D;              // 61
constexpr ErrorCode input_past_end = 0x103E;         // 62
constexpr ErrorCode bad_file_name = 0x1040;          // 64
constexpr ErrorCode too_many_files = 0x1043;         // 67
constexpr ErrorCode device_unavailable = 0x1044;     // 68
constexpr ErrorCode permission_denied = 0x1046;      // 70
constexpr ErrorCode disk_not_ready = 0x1047;         // 71
constexpr ErrorCode disk_media_error = 0x1048;       // 72
constexpr ErrorCode path_file_access_error = 0x104B; // 75
constexpr ErrorCode path_not_found = 0x104C;         // 76
constexpr ErrorCode unprintable = 0x10FF;            // 255
constexpr ErrorCode break_entry = 0x800D;
}  // namespace error

// The text of a code in the message table (the text of 10FFh for a code without one).
std::string_view error_message(ErrorCode code);
// The place printed in a report for a call site: "SSSS:OOOO".
std::string error_place(const std::source_location& where);

[[noreturn]] void fatal_error(System& system, ErrorCode code,
                              std::source_location where = std::source_location::current());
[[noreturn]] void end_program(System& system);
[[noreturn]] void end_on_break(System& system);

}  // namespace karomix
