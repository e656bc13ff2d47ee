// Outside text (a script line, a setting's value, a path) as a message on
// standard error shows it.
#pragma once
#include <string>
#include <string_view>

namespace karomix::host {

// A byte that is no printable character (a control byte, NUL, one of a UTF-8
// sequence) as \xHH, and the backslash doubled so that the form cannot be
// mistaken.
std::string shown(std::string_view text);

}  // namespace karomix::host
