// The raising of a numbered error: the codes, and the ends an operation can ask
// for. The report and the end sequence behind them are the process's own.
#pragma once
#include <cstdint>
#include <source_location>

namespace karomix {

struct System;

using ErrorCode = std::uint16_t;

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
constexpr ErrorCode string_space_corrupt = 0x9000;
constexpr ErrorCode out_of_stack_space = 0x9007;
// Start-up failures: message only, no key prompt.
constexpr ErrorCode requires_dos_2_10 = 0x9800;
constexpr ErrorCode initialization_failed = 0x9801;
constexpr ErrorCode startup_out_of_memory = 0x9802;
constexpr ErrorCode memory_arena_error = 0x9803;
constexpr ErrorCode far_heap_corrupt = 0x9804;
// Low-level faults of the arithmetic support (R60nn is 9Ann h): exit code 255.
constexpr ErrorCode stack_overflow_fault = 0x9A00;          // R6000
constexpr ErrorCode floating_point_not_loaded = 0x9A02;     // R6002
constexpr ErrorCode integer_divide_fault = 0x9A03;          // R6003
constexpr ErrorCode no_space_for_arguments = 0x9A08;        // R6008
constexpr ErrorCode no_space_for_environment = 0x9A09;      // R6009
constexpr ErrorCode illegal_near_pointer = 0x9A0C;          // R6012
constexpr ErrorCode illegal_far_pointer = 0x9A0D;           // R6013
constexpr ErrorCode control_break_fault = 0x9A0E;           // R6014
constexpr ErrorCode unexpected_interrupt = 0x9A0F;          // R6015
}  // namespace error

// The numbered error of a DOS critical error on a disk, from the code DOS hands
// its critical-error handler (INT 24h).
ErrorCode disk_critical_error(std::uint8_t dos_code);

// Reports the error at the caller's place, runs the end sequence and throws ProcessExit.
[[noreturn]] void fatal_error(System& system, ErrorCode code,
                              std::source_location where = std::source_location::current());
// The normal end: the end sequence, exit code 0.
[[noreturn]] void end_program(System& system);
// "*Break*" at the text position, then the end sequence.
[[noreturn]] void end_on_break(System& system);

}  // namespace karomix
