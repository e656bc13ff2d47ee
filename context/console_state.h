// The console's state: the text cursor, the text colour and the printer echo.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>

namespace karomix {

struct PrinterCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

struct ConsoleState {
    // 1-based text position; the column runs to 81 after a character in column 80.
    int row = 1;
    int column = 1;
    // 0-15 on the graphics screen; 0-31 on the text screen (16-31 blink).
    int text_colour = 7;
    bool printer_echo = false;
    // The printer stand-in, opened for appending at the first echoed character.
    std::unique_ptr<std::FILE, PrinterCloser> printer;
};

// The text screen's cell attribute for a text colour: colour 0-15 in the low
// nibble, the blink bit for 16-31, background 0.
inline std::uint8_t text_attribute(int text_colour) {
    return static_cast<std::uint8_t>((text_colour & 0x0F) | ((text_colour & 0x10) ? 0x80 : 0x00));
}

// Switches the printer echo on if it was off and off if it was on. While it is
// on, every character written also goes to the printer stand-in: the machine's
// printer file, appended to. (The keyboard's Ctrl+PrtSc asks for it.)
inline void toggle_printer_echo(ConsoleState& console) { console.printer_echo = !console.printer_echo; }

}  // namespace karomix
