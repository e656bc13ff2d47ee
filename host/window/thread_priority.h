// The threads the window's sound depends on: the audio device's, which pulls
// samples, and the machine's, which decides them. A player's desktop gives its
// sound server and the audio threads of its programs real-time scheduling, so
// that busy programs beside them do not delay them; without it a few busy
// cores make the sound skip.
#pragma once

namespace karomix::host {

enum class SoundThread {
    device,   // the audio device's callback thread
    machine,  // the machine's thread, just below the device's
};

// Gives the calling thread round-robin real-time scheduling at a low
// priority (below the sound servers', above every ordinary thread) where the
// process may (RLIMIT_RTPRIO, or the privilege); else the device's thread
// asks RealtimeKit as SDL does, and the machine's is raised by nice level.
// A thread that is real-time already (PipeWire runs its clients' callbacks
// on a real-time thread of its own) is left as it is. Returns whether the
// thread runs real-time now.
bool raise_sound_thread(SoundThread role);

}  // namespace karomix::host
