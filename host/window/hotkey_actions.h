// What the window's hotkeys do, on the machine's thread: a screenshot (PNG,
// the same picture as a headless `shot`) and a recording of the sound (WAV,
// rendered as the headless capture is). Files go to the capture folder, or
// the game's own folder without one, named for the host's date and time;
// each is named in one line on standard error. The sound goes to disk in
// blocks as it is played.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/media/audio_renderer.h"
#include "host/media/wav_writer.h"
#include "host/window/hotkeys.h"
#include "machine/machine.h"

namespace karomix::host {

class ReplayRecorder;

// "karomix-YYYYMMDD-HHMMSS" for the host's local time, with "-2", "-3"... when
// a file of that name and `extension` is already in `folder`.
std::string dated_file_name(const std::filesystem::path& folder, const std::string& extension);

class HotkeyActions {
public:
    // `folder` empty: the current folder. `recorder` (may be null) gets each screenshot as a `shot`.
    HotkeyActions(std::string folder, const RenderOptions& sound, ReplayRecorder* recorder = nullptr);
    HotkeyActions(const HotkeyActions&) = delete;
    HotkeyActions& operator=(const HotkeyActions&) = delete;

    void run(machine::Machine& machine, Hotkey hotkey);
    // At every host sync: renders the sound recorded so far.
    void after_sync(machine::Machine& machine);
    // Ends a sound recording still running.
    void finish(machine::Machine& machine);
    // From any thread.
    bool sound_recording() const { return recording_.load(); }

private:
    void screenshot(machine::Machine& machine);
    void start_sound(machine::Machine& machine);
    void stop_sound(machine::Machine& machine);

    std::filesystem::path folder_;
    RenderOptions sound_;
    ReplayRecorder* recorder_;
    std::atomic<bool> recording_{false};
    std::filesystem::path sound_path_;
    std::optional<AudioRenderer> renderer_;
    // The speaker's changes since the recording started, opened by its state
    // then: the window may drop the machine's own timeline as it plays it.
    std::vector<machine::SpeakerChange> changes_;
    std::size_t copied_ = 0;
    std::vector<std::int16_t> samples_;
    WavFileWriter wav_;
};

}  // namespace karomix::host
