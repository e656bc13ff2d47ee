/*
 * Turns a hotkey into a picture file or a running sound recording. A recording moves new speaker
 * changes into its own list at each sync, renders them up to the machine's present time and
 * appends the samples to the file. Start, sync and stop share that list, the renderer and the
 * count of changes already copied, and the renderer exists only between a successful start and the
 * stop. The outcome, a path or an error text, goes to standard error.
 */
#include "host/window/hotkey_actions.h"

#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "host/media/capture.h"
#include "host/media/wav_writer.h"
#include "host/session/replay_recorder.h"

namespace karomix::host {

// The result has no extension: callers append the same one they passed here, or the check for an
// existing file would not cover the name they write.
std::string dated_file_name(const std::filesystem::path& folder, const std::string& extension) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "karomix-%Y%m%d-%H%M%S", &local);
    std::string name = stamp;
    std::error_code error;
    // An error while looking counts as "does not exist", so an unreadable folder ends the loop
    // instead of throwing or counting on for ever.
    for (int n = 2; std::filesystem::exists(folder / (name + extension), error); ++n) {
        name = std::string(stamp) + "-" + std::to_string(n);
    }
    return name;
}

namespace {

// The lines on standard error name the files by absolute paths: the player
// need not know which folder the game runs in.
std::filesystem::path absolute_folder(const std::string& folder) {
    // An empty path has to become "." first; normalising then removes the dot again. If the
    // absolute path cannot be found, the folder is used as given.
    const std::filesystem::path given = folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder);
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(given, error);
    return error ? given : absolute.lexically_normal();
}

}  // namespace

HotkeyActions::HotkeyActions(std::string folder, const RenderOptions& sound, ReplayRecorder* recorder)
    : folder_(absolute_folder(folder)),
      sound_(sound),
      recorder_(recorder) {}

void HotkeyActions::run(machine::Machine& machine, Hotkey hotkey) {
    switch (hotkey) {
    case Hotkey::screenshot: screenshot(machine); break;
    case Hotkey::sound_recording:
        if (recording_) {
            stop_sound(machine);
        } else {
            start_sound(machine);
        }
        break;
    case Hotkey::fullscreen:  // the window's own
    case Hotkey::none: break;
    }
}

void HotkeyActions::screenshot(machine::Machine& machine) {
    const std::string name = dated_file_name(folder_, ".png");
    // The event is recorded before the file is written, so it stays in the replay even when saving
    // the picture fails. Its text is the name without ".png".
    if (recorder_ != nullptr) {
        ScriptEvent shot;
        shot.time = machine.now();
        shot.action = ScriptAction::shot;
        shot.text = name;
        recorder_->record(shot);
    }
    auto screen = std::make_unique<machine::ShownScreen>();
    machine::copy_shown_screen(machine.display, *screen);
    ColourPicture picture;
    render_picture(*screen, picture);
    const std::filesystem::path path = folder_ / (name + ".png");
    try {
        write_png(path.string(), picture);
        std::cerr << "karomix: screenshot " << path.string() << '\n';
    } catch (const std::runtime_error& error) {
        std::cerr << "karomix: " << error.what() << '\n';
    }
}

void HotkeyActions::start_sound(machine::Machine& machine) {
    sound_path_ = folder_ / (dated_file_name(folder_, ".wav") + ".wav");
    {
        std::lock_guard lock(machine.speaker.mutex);
        // Changes already on the timeline are skipped; the single entry put into changes_ below
        // stands for their result, so a tone that is already sounding is recorded.
        copied_ = machine.speaker.changes.size();
    }
    // On failure recording_ stays false, so the next press of the hotkey tries to start again.
    if (!wav_.start(sound_path_)) {
        std::cerr << "karomix: " << wav_.error() << '\n';
        return;
    }
    changes_.assign(1, {machine.now(), machine.speaker.on, machine.speaker.divisor});
    samples_.clear();
    renderer_.emplace(sound_, machine.now());
    recording_ = true;
    std::cerr << "karomix: recording the sound to " << sound_path_.string() << '\n';
}

void HotkeyActions::after_sync(machine::Machine& machine) {
    if (!recording_) return;
    {
        // The lock covers only the copying; rendering and writing to disk happen after it is
        // released.
        std::lock_guard lock(machine.speaker.mutex);
        const auto& changes = machine.speaker.changes;
        changes_.insert(changes_.end(), changes.begin() + static_cast<std::ptrdiff_t>(copied_), changes.end());
        copied_ = changes.size();
    }
    renderer_->render(changes_, machine.now(), samples_);
    // Rendered changes are done with: the recording keeps only what is still to come.
    changes_.erase(changes_.begin(), changes_.begin() + static_cast<std::ptrdiff_t>(renderer_->changes_rendered()));
    renderer_->forget_changes(renderer_->changes_rendered());
    wav_.append(samples_);
    samples_.clear();
}

void HotkeyActions::stop_sound(machine::Machine& machine) {
    // Must run while recording_ is still true, as it returns at once otherwise and the changes
    // since the last sync would be missing from the end of the file.
    after_sync(machine);
    renderer_->finish(changes_, machine.now(), samples_);
    recording_ = false;
    wav_.append(samples_);
    if (wav_.finish()) {
        std::cerr << "karomix: sound recorded in " << sound_path_.string() << '\n';
    } else {
        std::cerr << "karomix: " << wav_.error() << '\n';
    }
    renderer_.reset();
    changes_.clear();
    samples_.clear();
}

void HotkeyActions::finish(machine::Machine& machine) {
    if (recording_) stop_sound(machine);
}

}  // namespace karomix::host
