// The headless front end: the game runs as fast as the host allows, with no
// display and no sound device; a script (host/session/script_player.h) plays it.
#pragma once

namespace karomix {
struct System;
}

namespace karomix::host {

class AudioCapture;

// Runs the process on `system` and gives its exit code. With `audio_capture`,
// the whole session's sound goes to it as the run goes.
int run_headless(System& system, AudioCapture* audio_capture);

}  // namespace karomix::host
