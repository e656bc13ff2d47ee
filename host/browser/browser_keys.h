// The PC key at a browser keyboard event's `code`: keys by their place on the
// keyboard, whatever the layout types (KeyA is the key right of Caps Lock).
#pragma once
#include <optional>
#include <string_view>

#include "machine/host_keys.h"

namespace karomix::host {

std::optional<machine::HostKey> host_key_for_code(std::string_view code);

}  // namespace karomix::host
