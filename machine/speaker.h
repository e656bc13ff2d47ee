// The PC speaker: a timeline of every change of what it sounds.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "machine/clock.h"

namespace karomix::machine {

class Machine;

struct SpeakerChange {
    Counts time = 0;
    bool on = false;             // gate and data both enabled, channel 2 counting
    std::uint16_t divisor = 0;   // channel 2's divisor at that time (0 stands for 65,536)
};

// The timeline is the single source of sound: the audio sinks render it and
// the headless capture logs it. Changes are appended in time order.
struct Speaker {
    // Guarded by `mutex` because a host thread may read it; only the machine's
    // own thread appends.
    std::vector<SpeakerChange> changes;
    mutable std::mutex mutex;
    bool on = false;
    std::uint16_t divisor = 0;
};

// Records a change if the speaker's sound differs from what it was.
void speaker_update(Speaker& speaker, Counts now, bool on, std::uint16_t divisor);

// The BIOS beep for the console bell (character 7): channel 2 at divisor 1331
// (about 896 Hz) for a quarter of a second, waited out by the caller. It uses
// the same channel as the tone generator, so callers sound it only while the
// generator is idle.
void speaker_beep(Machine& machine);

}  // namespace karomix::machine
