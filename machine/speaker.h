// The PC speaker: a timeline of every change of what it sounds.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "machine/clock.h"

namespace karomix::machine {

struct SpeakerChange {
    Counts time = 0;
    bool on = false;             // gate and data both enabled
    std::uint16_t divisor = 0;   // channel 2's divisor at that time
};

struct Speaker {
    // Guarded by `mutex` because the window's audio thread reads it.
    std::vector<SpeakerChange> changes;
    mutable std::mutex mutex;
    bool on = false;
    std::uint16_t divisor = 0;
};

// Records a change if the speaker's sound differs from what it was.
void speaker_update(Speaker& speaker, Counts now, bool on, std::uint16_t divisor);

}  // namespace karomix::machine

namespace karomix::machine {
class Machine;
// The BIOS beep for the console bell (character 7): a short tone on channel 2
// that the caller waits out.
void speaker_beep(Machine& machine);
}  // namespace karomix::machine
