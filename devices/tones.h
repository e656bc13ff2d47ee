// The tone generator: square-wave tones queued back to back on the speaker.
#pragma once
#include <cstdint>
#include <source_location>

namespace karomix {

struct System;

void play_tone(System& system, std::int16_t frequency, float duration,
               std::source_location where = std::source_location::current());
// Silences the speaker, empties the queue and switches the time base off;
// while idle it changes nothing (above all not channel 0's phase).
void stop_tones(System& system);
bool tones_active(const System& system);
// The 256-byte block of the queue: allocated at start-up, released at the end
// and around a command. False when it cannot be allocated.
bool allocate_tone_queue(System& system);
void release_tone_queue(System& system);

}  // namespace karomix
