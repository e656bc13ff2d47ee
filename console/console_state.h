// The console's state: the text cursor, the text colour and the printer echo.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace karomix {

struct ConsoleState {
    // 1-based text position; the column runs to 81 after a character in column 80.
    int row = 1;
    int column = 1;
    int text_colour = 7;
    bool printer_echo = false;
    std::FILE* printer = nullptr;  // opened for appending at the first echoed character
};

}  // namespace karomix
