// Fatal errors and the end of the process: the numbered error report, the key
// prompt and the end sequence that every end runs.
#pragma once
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include "context/error.h"
#include "context/process_record.h"

namespace karomix {

struct System;

// The text of a code in the message table (the text of 10FFh for a code without
// one). A low-level fault's text is its code, CR LF, its dash line, CR LF.
std::string_view error_message(ErrorCode code);
// The place printed in a report for a call site: "SSSS:OOOO".
std::string error_place(const std::source_location& where);

// A fault of the arithmetic support (class 9Ah): "run-time error " and the
// fault's text, the end sequence without key prompt, exit code 255.
[[noreturn]] void low_level_fault(System& system, ErrorCode code);
// The host asked the program to close: the end sequence with no key prompt,
// exit code 0. While the end sequence already runs it only lets waits end.
void end_on_quit(System& system);

// Round to nearest, the exception flags cleared: the arithmetic control the
// game's numbers are computed under.
void reset_arithmetic(System& system);

}  // namespace karomix
