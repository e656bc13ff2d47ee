// The audio captures: audio.wav (48,000 Hz, 16-bit mono PCM) and speaker.log
// (one line per change: "COUNT on|off DIVISOR"), written as they grow.
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/media/audio_renderer.h"
#include "machine/speaker.h"

namespace karomix::machine {
class Machine;
}

namespace karomix::host {

// The 44-byte RIFF/WAVE header of `data_bytes` bytes of samples.
std::string wav_header(std::uint32_t data_bytes);
// A RIFF/WAVE file image of the samples.
std::string wav_bytes(std::span<const std::int16_t> samples);
std::string speaker_log_text(std::span<const machine::SpeakerChange> changes);

// The RIFF sizes are 32 bits: a file holds at most this many bytes of samples
// (about 12 h 25 min); later samples are left out.
constexpr std::uint64_t wav_max_data_bytes = 0xFFFF'FFFFull - 36 - 1;

// A WAV file written as it grows: `start` writes the header with the sizes
// still open, `append` adds samples in blocks, `finish` puts the sizes in and
// closes the file. Memory holds one block, however long the file gets. A file
// dropped unfinished is finished then, its errors unreported.
class WavFileWriter {
public:
    WavFileWriter() = default;
    WavFileWriter(const WavFileWriter&) = delete;
    WavFileWriter& operator=(const WavFileWriter&) = delete;
    ~WavFileWriter();

    // Creates or truncates the file; false when it cannot be (see `error`).
    // `max_data_bytes` below the format's limit caps the file sooner.
    bool start(const std::filesystem::path& path, std::uint64_t max_data_bytes = wav_max_data_bytes);
    // False once a write has failed; samples past the cap are dropped.
    bool append(std::span<const std::int16_t> samples);
    // Writes what is buffered and the sizes, and closes; false if any write failed.
    bool finish();

    bool is_open() const { return file_ != nullptr; }
    std::uint64_t samples_written() const { return data_bytes_ / 2; }
    bool capped() const { return capped_; }
    // Why the first failure happened: the file and the host's reason.
    const std::string& error() const { return error_; }

    static constexpr std::size_t block_bytes = 64 * 1024;

private:
    bool fail(const char* doing);
    bool flush_block();

    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, Closer> file_;
    std::filesystem::path path_;
    std::vector<char> block_;
    std::uint64_t data_bytes_ = 0;
    std::uint64_t max_data_bytes_ = wav_max_data_bytes;
    bool failed_ = false;
    bool capped_ = false;
    std::string error_;
};

// Both audio captures written while the run goes on: the speaker's timeline is
// rendered, logged and written in blocks, so memory holds a block, not the run.
class AudioCapture {
public:
    // Whether the capture may drop the changes it has written from the
    // machine's timeline: only when nothing else reads the timeline.
    enum class Timeline { keep, trim };

    // Creates `folder`/audio.wav and `folder`/speaker.log; false when either
    // cannot be created (see `error`).
    bool start(const std::filesystem::path& folder, const RenderOptions& options = {});
    // From the machine's thread: writes what the timeline decides up to now.
    void pump(machine::Machine& machine, Timeline timeline);
    // Writes the rest up to now, as the end of the capture, and closes both
    // files; false when anything could not be written.
    bool finish(const machine::Machine& machine);
    const std::string& error() const;

private:
    void render_in_blocks(std::span<const machine::SpeakerChange> changes, machine::Counts up_to);
    void write_samples();
    void log_changes(std::span<const machine::SpeakerChange> changes, std::size_t until);
    bool write_log();

    WavFileWriter wav_;
    std::optional<AudioRenderer> renderer_;
    machine::Counts rendered_until_ = 0;
    std::vector<std::int16_t> samples_;
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, Closer> log_;
    std::filesystem::path log_path_;
    std::string log_text_;
    std::size_t logged_ = 0;  // changes of the timeline already in log_text_
    bool log_failed_ = false;
    std::string error_;
};

// Writes `folder`/audio.wav (the speaker from machine start to now) and
// `folder`/speaker.log at once, in blocks. Call it from the machine's thread.
bool write_audio_captures(const std::filesystem::path& folder, const machine::Machine& machine,
                          const RenderOptions& options = {});

}  // namespace karomix::host
