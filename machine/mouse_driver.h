// The mouse driver behind INT 33h: position in screen pixels, limits, buttons.
#pragma once
#include <cstdint>

#include "machine/clock.h"

namespace karomix::machine {

class Machine;

struct MouseDriver {
    int buttons_fitted = 2;  // 0: no driver answers
    int x = 320;
    int y = 240;
    int min_x = 0, max_x = 639, min_y = 0, max_y = 479;
    bool left = false, right = false, middle = false;
    int press_count[2] = {0, 0};
    // A press stays down for the program until a call has reported the
    // buttons, `unseen_press_hold_counts` at most: a release that comes sooner
    // (a tap, a click whose press and release reach the host together) waits
    // until then, so that a program that polls the state still sees the press.
    struct Press {
        bool unseen = false;
        bool release_waiting = false;
        Counts at = 0;                 // emulated time of the press
        std::uint64_t generation = 0;  // the press a waiting release belongs to
    };
    Press presses[3];
    int pointer_level = -1;  // the pointer is shown when this reaches 0
};

// The longest an unreported press is held for its release: 40 ms.
constexpr Counts unseen_press_hold_counts = 47'727;

// The host moves the pointer to a screen pixel; the driver clamps it to its limits.
void mouse_host_move(Machine& machine, int x, int y);
void mouse_host_button(Machine& machine, int button, bool down);

// INT 33h with the registers AX, BX, CX, DX; results come back in them.
struct MouseRegisters {
    std::int16_t ax = 0, bx = 0, cx = 0, dx = 0;
};
void mouse_interrupt(Machine& machine, MouseRegisters& registers);

}  // namespace karomix::machine
