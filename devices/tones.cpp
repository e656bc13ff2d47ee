#include "devices/tones.h"

#include "process/system.h"

namespace karomix {

// Placeholders until the tone generator lands.
void stop_tones(System& system) { system.tones.active = false; }
bool tones_active(const System& system) { return system.tones.active; }
bool allocate_tone_queue(System& system) {
    system.tones.block = std::make_unique<std::uint8_t[]>(256);
    return true;
}
void release_tone_queue(System& system) { system.tones.block.reset(); }

}  // namespace karomix
