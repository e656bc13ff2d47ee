#include "host/session/verify.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "host/session/script_player.h"
#include "host/session/replay_recorder.h"
#include "host/session/settings.h"

namespace karomix::host {

namespace fs = std::filesystem;

namespace {

std::string claim_text(const ReplayClaim& claim) {
    return (claim.name.empty() ? std::string("(no name)") : claim.name) + " " + claim.score + " at level " +
           claim.level;
}

// The first way the replayed saves differ from the claimed ones, if any.
std::optional<std::string> first_difference(const std::vector<ScriptEvent>& claimed,
                                            const std::vector<ReplayClaim>& replayed) {
    for (std::size_t i = 0; i < claimed.size(); ++i) {
        const ReplayClaim& claim = claimed[i].claim;
        const std::string which = claimed.size() > 1 ? " (record " + std::to_string(i + 1) + ")" : "";
        if (i >= replayed.size()) {
            return "its game saves no record where it claims " + claim_text(claim) + which;
        }
        const ReplayClaim& real = replayed[i];
        if (real.name != claim.name || real.score != claim.score || real.level != claim.level) {
            return "its game saves " + claim_text(real) + ", not the claimed " + claim_text(claim) + which;
        }
        if (real.time != claim.time) {
            return "its game saves the record at " + std::to_string(real.time) + " counts, not at the claimed " +
                   std::to_string(claim.time) + which;
        }
        if (real.record_sha256 != claim.record_sha256) return "the record file its save writes differs" + which;
        if (real.screen_sha256 != claim.screen_sha256) return "the screen at its save differs" + which;
    }
    if (replayed.size() > claimed.size()) {
        return "its game saves a record it does not claim: " + claim_text(replayed[claimed.size()]);
    }
    return std::nullopt;
}

}  // namespace

PrivateFolder::PrivateFolder() {
    std::error_code error;
    fs::path base = fs::temp_directory_path(error);
    if (error) base = "/tmp";
    std::string pattern = (base / "karomix-verify-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
}

PrivateFolder::~PrivateFolder() {
    if (path_.empty()) return;
    std::error_code error;
    fs::remove_all(path_, error);
}

InFolder::InFolder(const std::string& folder) {
    std::error_code error;
    previous_ = fs::current_path(error).string();
    if (error || folder.empty()) return;
    fs::current_path(folder, error);
    entered_ = !error;
}

InFolder::~InFolder() {
    std::error_code error;
    if (entered_) fs::current_path(previous_, error);
}

void put_game_folder_on_path() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return;
    const std::string executable(path, static_cast<std::size_t>(n));
    const std::string folder = executable.substr(0, executable.find_last_of('/'));
    const char* old_path = std::getenv("PATH");
    ::setenv("PATH", (folder + (old_path && *old_path ? ":" + std::string(old_path) : "")).c_str(), 1);
}

std::string watch_title(const std::vector<ScriptEvent>& replay_lines) {
    std::string title = "KAROMIX \u2014 replay";
    for (const ScriptEvent& event : replay_lines) {
        if (event.action == ScriptAction::record) {
            title = "KAROMIX \u2014 replay of " + event.claim.name + ", " + event.claim.score;
        }
    }
    return title;
}

std::string play_time_text(machine::Counts time) {
    const std::int64_t seconds = time / machine::timer_hz;
    return seconds >= 60 ? std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s"
                         : std::to_string(seconds) + " s";
}

int verify_replay(const std::string& file, const std::optional<std::string>& record, const PlayHeadless& play,
                  std::string& out, std::string& errors) {
    const auto started = std::chrono::steady_clock::now();
    std::error_code error;
    const fs::path absolute = fs::absolute(file, error);
    std::optional<ScriptFile> script;
    Settings settings;
    ReplayedStreams streams;
    try {
        script.emplace(error ? file : absolute.string());
        if (!script->is_replay()) {
            errors += file + ":1: not a replay (its first line is not \"" + std::string(replay_header_prefix) +
                      std::to_string(replay_format_version) + "\")\n";
            return unreadable_replay_exit_code;
        }
        settings.front_end = FrontEnd::headless;
        settings.script_path = script->path();
        streams = apply_script_settings(settings, script->replay_lines());
        check_script_work(*script, settings.speed);
    } catch (const ScriptError& failure) {
        errors += file + ":" + std::to_string(failure.line) + ": " + failure.what() + '\n';
        return unreadable_replay_exit_code;
    } catch (const SettingsError& failure) {
        // The reason, without the setting's name and the accepted values it names.
        std::string reason = failure.what();
        if (const std::size_t values = reason.find("; accepted values"); values != std::string::npos) reason.resize(values);
        if (const std::size_t colon = reason.find(": "); colon != std::string::npos) reason.erase(0, colon + 2);
        errors += file + ": " + reason + '\n';
        return unreadable_replay_exit_code;
    }
    std::vector<ScriptEvent> claimed;
    for (const ScriptEvent& event : script->replay_lines()) {
        if (event.action == ScriptAction::record) claimed.push_back(event);
    }
    std::optional<std::string> record_bytes;
    if (record) {
        record_bytes = read_whole_file(*record);
        if (!record_bytes) {
            errors += *record + ": cannot read the record file\n";
            return unreadable_replay_exit_code;
        }
    }
    if (claimed.empty()) {
        out += "not verified: " + file + ": the replay claims no record\n";
        return not_verified_exit_code;
    }

    put_game_folder_on_path();
    ReplayedRun run;
    {
        PrivateFolder folder;
        InFolder inside(folder.path());
        if (folder.path().empty() || !inside.entered()) {
            errors += "karomix: --verify: cannot make a private temporary folder\n";
            return unreadable_replay_exit_code;
        }
        if (streams.record && replace_file(record_file_name, *streams.record)) {
            errors += "karomix: --verify: cannot write the starting record in the private folder\n";
            return unreadable_replay_exit_code;
        }
        run = play(settings, *script, streams);
    }
    if (run.late_error) {
        errors += file + ":" + std::to_string(run.late_error->line) + ": " + run.late_error->what() + '\n';
        return unreadable_replay_exit_code;
    }
    if (const auto difference = first_difference(claimed, run.claims)) {
        out += "not verified: " + file + ": " + *difference + '\n';
        return not_verified_exit_code;
    }
    const ScriptEvent& last = claimed.back();
    if (record_bytes && sha256_hex(*record_bytes) != last.claim.record_sha256) {
        out += "not verified: " + file + ": " + *record +
               " is not the record this replay's save writes (the replay belongs to another record)\n";
        return not_verified_exit_code;
    }
    out += "verified: " + claim_text(last.claim) + ", " + play_time_text(last.time) + " of play, rules " +
           std::to_string(replay_rules_version);
    // Assists, as demo formats flag them.
    if (settings.speed != 1.0) {
        char speed[32];
        std::snprintf(speed, sizeof speed, "%g", settings.speed);  // as a stream shows a double
        out += std::string(", assisted: speed ") + speed;
    }
    if (settings.mouse_buttons < 2) {
        out += ", assisted: " + std::to_string(settings.mouse_buttons) + " mouse button" +
               (settings.mouse_buttons == 1 ? "" : "s");
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char checked[48];
    std::snprintf(checked, sizeof checked, " (checked in %.2f s)", seconds);
    out += std::string(checked) + '\n';
    return verified_exit_code;
}

}  // namespace karomix::host
