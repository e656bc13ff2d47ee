/*
 * Asks the compositor for its globals over a short connection of its own, closed again before the
 * answer is returned.
 */
#include "host/window/wayland_probe.h"

#include <wayland-client.h>

#include <cstdint>
#include <cstring>

namespace karomix::host {

namespace {

void note_global(void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
    if (std::strcmp(interface, wl_seat_interface.name) == 0) *static_cast<bool*>(data) = true;
}

// libwayland aborts on an event whose listener entry is null, so removals need a function even
// though they do not matter here.
void ignore_removal(void*, wl_registry*, std::uint32_t) {}

}  // namespace

WaylandSeat probe_wayland_seat() {
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) return WaylandSeat::no_compositor;
    bool seat = false;
    static const wl_registry_listener listener{note_global, ignore_removal};
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &seat);
    // The globals are announced during this round trip; before it, seat is still false.
    const bool answered = wl_display_roundtrip(display) >= 0;
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    if (!answered) return WaylandSeat::no_compositor;
    return seat ? WaylandSeat::present : WaylandSeat::none;
}

}  // namespace karomix::host
