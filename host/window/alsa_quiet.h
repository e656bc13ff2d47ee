// ALSA's own error lines. SDL tries ALSA's devices when it looks for sound and
// ALSA prints each failure on standard error itself ("ALSA lib ..."); the
// window reports a missing device in one line of its own instead.
#pragma once

namespace karomix::host {

// From now on ALSA's library prints nothing. Harmless where SDL uses another driver.
void silence_alsa_messages();

}  // namespace karomix::host
