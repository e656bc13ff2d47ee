#include "host/wav_writer.h"

#include <fstream>
#include <mutex>

#include "machine/machine.h"

namespace karomix::host {

namespace {

void put_u16(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put_u32(std::string& out, std::uint32_t value) {
    put_u16(out, value & 0xFFFF);
    put_u16(out, value >> 16);
}

bool write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return false;
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    return static_cast<bool>(file);
}

}  // namespace

std::string wav_bytes(std::span<const std::int16_t> samples) {
    constexpr std::uint32_t channels = 1;
    constexpr std::uint32_t bytes_per_sample = 2;
    const auto data_bytes = static_cast<std::uint32_t>(samples.size() * bytes_per_sample);
    std::string out;
    out.reserve(44 + data_bytes);
    out += "RIFF";
    put_u32(out, 36 + data_bytes);
    out += "WAVE";
    out += "fmt ";
    put_u32(out, 16);
    put_u16(out, 1);  // PCM
    put_u16(out, channels);
    put_u32(out, audio_sample_rate);
    put_u32(out, audio_sample_rate * channels * bytes_per_sample);
    put_u16(out, channels * bytes_per_sample);
    put_u16(out, 16);
    out += "data";
    put_u32(out, data_bytes);
    for (std::int16_t sample : samples) put_u16(out, static_cast<std::uint16_t>(sample));
    return out;
}

std::string speaker_log_text(std::span<const machine::SpeakerChange> changes) {
    std::string out;
    for (const machine::SpeakerChange& change : changes) {
        out += std::to_string(change.time);
        out += change.on ? " on " : " off ";
        out += std::to_string(change.divisor);
        out += '\n';
    }
    return out;
}

bool write_wav_file(const std::filesystem::path& path, std::span<const std::int16_t> samples) {
    return write_file(path, wav_bytes(samples));
}

bool write_speaker_log(const std::filesystem::path& path, std::span<const machine::SpeakerChange> changes) {
    return write_file(path, speaker_log_text(changes));
}

bool write_audio_captures(const std::filesystem::path& folder, const machine::Machine& machine,
                          const RenderOptions& options) {
    std::lock_guard lock(machine.speaker.mutex);
    const auto& changes = machine.speaker.changes;
    const bool wav = write_wav_file(folder / "audio.wav", render_timeline(changes, machine.now(), options));
    const bool log = write_speaker_log(folder / "speaker.log", changes);
    return wav && log;
}

}  // namespace karomix::host
