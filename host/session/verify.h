// `karomix --verify FILE [RECORD]`: plays a replay headless at full speed in a
// private temporary folder, from the record it starts from, and checks the
// records it claims against the ones its game really saves.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/session/script.h"

namespace karomix::host {

class ScriptFile;
struct Settings;
struct ReplayedStreams;

// Exit codes: verified, not verified, the file cannot be read or played.
constexpr int verified_exit_code = 0;
constexpr int not_verified_exit_code = 1;
constexpr int unreadable_replay_exit_code = 2;

// What a headless run of the replay gave.
struct ReplayedRun {
    int exit_code = 0;
    std::vector<ReplayClaim> claims;  // the saves of the record its own recording saw
    machine::Counts ended_at = 0;
    std::optional<ScriptError> late_error;  // a line the run could not read
};

// Runs the game headless, in the current folder, with `settings` and the
// script: the game's executable gives this.
using PlayHeadless = std::function<ReplayedRun(const Settings& settings, ScriptFile& script,
                                               const ReplayedStreams& streams)>;

// Appends the one line to `out` (or `FILE:LINE: ...` to `errors`) and gives the exit code.
int verify_replay(const std::string& file, const std::optional<std::string>& record, const PlayHeadless& play,
                  std::string& out, std::string& errors);

// A private temporary folder, removed with all it holds; empty `path()` when
// it could not be made.
class PrivateFolder {
public:
    PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The current folder for as long as it lives.
class InFolder {
public:
    explicit InFolder(const std::string& folder);
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;
    ~InFolder();
    bool entered() const { return entered_; }

private:
    std::string previous_;
    bool entered_ = false;
};

// Puts the game's own folder first on PATH, so that the intro the game starts
// is found beside it wherever the game runs, as the launcher has it.
void put_game_folder_on_path();

// "KAROMIX — replay of Anna, 1230" for the last record `replay_lines` claim.
std::string watch_title(const std::vector<ScriptEvent>& replay_lines);

// The time of a claim as the verification line says it: "11 min 20 s".
std::string play_time_text(machine::Counts time);

}  // namespace karomix::host
