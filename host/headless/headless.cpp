#include "host/headless/headless.h"

#include <mutex>

#include "context/system.h"
#include "host/media/wav_writer.h"
#include "process/entry.h"

namespace karomix::host {

int run_headless(System& system, AudioCapture* audio_capture) {
    // The capture is its timeline's one reader here: it goes to disk as the run goes on.
    if (audio_capture != nullptr) {
        system.machine.on_retrace = [audio_capture](machine::Machine& m) {
            audio_capture->pump(m, AudioCapture::Timeline::trim);
        };
    } else {
        // Nothing reads the timeline: it is let go, so that a day of play
        // costs no more memory than a minute.
        system.machine.on_retrace = [](machine::Machine& m) {
            if (m.speaker.changes.size() < 4096) return;
            const std::lock_guard lock(m.speaker.mutex);
            m.speaker.changes.clear();
        };
    }
    const int exit_code = run_process(system);
    system.machine.on_retrace = nullptr;
    return exit_code;
}

}  // namespace karomix::host
