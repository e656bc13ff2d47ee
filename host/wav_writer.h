// The audio captures of a headless run: audio.wav (48,000 Hz, 16-bit mono
// PCM) and speaker.log (one line per change: "COUNT on|off DIVISOR").
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "host/audio_renderer.h"
#include "machine/speaker.h"

namespace karomix::machine {
class Machine;
}

namespace karomix::host {

// A RIFF/WAVE file image of the samples.
std::string wav_bytes(std::span<const std::int16_t> samples);
std::string speaker_log_text(std::span<const machine::SpeakerChange> changes);

// False when the file cannot be written.
bool write_wav_file(const std::filesystem::path& path, std::span<const std::int16_t> samples);
bool write_speaker_log(const std::filesystem::path& path, std::span<const machine::SpeakerChange> changes);

// Writes `folder`/audio.wav (the speaker from machine start to now) and
// `folder`/speaker.log. Call it from the machine's thread at the end of the run.
bool write_audio_captures(const std::filesystem::path& folder, const machine::Machine& machine,
                          const RenderOptions& options = {});

}  // namespace karomix::host
