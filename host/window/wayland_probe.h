// What the Wayland compositor offers, asked before SDL's Wayland driver
// starts: SDL 2.26's driver dereferences the compositor's input seat while it
// initialises the mouse, and crashes where the compositor advertises none
// (weston's headless backend, a kiosk without input devices).
#pragma once

namespace karomix::host {

enum class WaylandSeat {
    no_compositor,  // WAYLAND_DISPLAY names nothing that answers
    none,           // the compositor advertises no wl_seat
    present,
};

// Connects to the compositor that WAYLAND_DISPLAY names and lists its globals.
WaylandSeat probe_wayland_seat();

}  // namespace karomix::host
