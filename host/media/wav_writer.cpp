/*
 * Turns the speaker's recorded changes into a WAV file and a text log while a run goes on. Each
 * pump renders the timeline up to the machine's present count, hands samples to a block-buffered
 * file writer, logs the changes already rendered and can then drop them from the timeline.
 * Captures run from start through any number of pumps to finish, which goes back to fill in the
 * WAV sizes. A failed write is remembered with its first reason, so it still shows at finish.
 */
#include "host/media/wav_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "machine/machine.h"

namespace karomix::host {

namespace {

constexpr std::uint32_t wav_channels = 1;
constexpr std::uint32_t wav_bytes_per_sample = 2;
constexpr std::size_t wav_header_bytes = 44;
// The RIFF size sits at byte 4, the data size at byte 40.
constexpr long riff_size_offset = 4;
constexpr long data_size_offset = 40;

void put_u16(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put_u32(std::string& out, std::uint32_t value) {
    put_u16(out, value & 0xFFFF);
    put_u16(out, value >> 16);
}

std::string u32_bytes(std::uint32_t value) {
    std::string out;
    put_u32(out, value);
    return out;
}

// Little-endian 16-bit samples, whatever the host's byte order.
char* put_samples(char* out, std::span<const std::int16_t> samples) {
    for (std::int16_t sample : samples) {
        // Unsigned, so the shift brings in zeros: -1 becomes FF FF and -32768 becomes 00 80.
        const auto value = static_cast<std::uint16_t>(sample);
        *out++ = static_cast<char>(value & 0xFF);
        *out++ = static_cast<char>(value >> 8);
    }
    return out;
}

// A later failing call replaces errno, so this must run straight after the one that failed.
std::string host_reason() { return std::strerror(errno); }

}  // namespace

std::string wav_header(std::uint32_t data_bytes) {
    std::string out;
    out.reserve(wav_header_bytes);
    out += "RIFF";
    // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36, plus the samples.
    put_u32(out, 36 + data_bytes);
    out += "WAVE";
    out += "fmt ";
    put_u32(out, 16);
    put_u16(out, 1);  // PCM
    put_u16(out, wav_channels);
    put_u32(out, audio_sample_rate);
    put_u32(out, audio_sample_rate * wav_channels * wav_bytes_per_sample);
    put_u16(out, wav_channels * wav_bytes_per_sample);
    put_u16(out, 16);
    out += "data";
    put_u32(out, data_bytes);
    return out;
}

std::string wav_bytes(std::span<const std::int16_t> samples) {
    std::string out = wav_header(static_cast<std::uint32_t>(samples.size() * wav_bytes_per_sample));
    const std::size_t header = out.size();
    out.resize(header + samples.size() * wav_bytes_per_sample);
    put_samples(out.data() + header, samples);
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

// ---- WavFileWriter

WavFileWriter::~WavFileWriter() {
    if (file_) finish();
}

bool WavFileWriter::fail(const char* doing) {
    // Later failures keep the first reason. The result is false so that callers can return it
    // directly.
    if (!failed_) error_ = path_.string() + ": cannot " + doing + " (" + host_reason() + ")";
    failed_ = true;
    return false;
}

bool WavFileWriter::start(const std::filesystem::path& path, std::uint64_t max_data_bytes) {
    if (file_) finish();
    path_ = path;
    data_bytes_ = 0;
    // Clearing the low bit keeps the cap at whole samples: 61 becomes 60, room for 30.
    max_data_bytes_ = std::min(max_data_bytes, wav_max_data_bytes) & ~std::uint64_t{1};
    failed_ = capped_ = false;
    error_.clear();
    block_.clear();
    block_.reserve(block_bytes);
    file_.reset(std::fopen(path.c_str(), "wbe"));  // e: close-on-exec, not handed to programs
    if (!file_) return fail("create the file");
    std::setvbuf(file_.get(), nullptr, _IONBF, 0);  // written a whole block at a time
    const std::string header = wav_header(0);
    // With no stdio buffer, a full disk shows here already. The file then stays open but takes no
    // samples, and finish() closes it.
    if (std::fwrite(header.data(), 1, header.size(), file_.get()) != header.size()) return fail("write the file");
    return true;
}

bool WavFileWriter::flush_block() {
    if (block_.empty() || failed_) return !failed_;
    const bool written = std::fwrite(block_.data(), 1, block_.size(), file_.get()) == block_.size();
    // Emptied even after a failed write, so the buffer never grows past a block.
    block_.clear();
    return written || fail("write the file");
}

bool WavFileWriter::append(std::span<const std::int16_t> samples) {
    if (!file_ || failed_) return false;
    const std::uint64_t room = (max_data_bytes_ - data_bytes_) / wav_bytes_per_sample;
    // Samples past the cap are cut off, not refused: the result stays true and capped() tells.
    if (samples.size() > room) {
        samples = samples.first(static_cast<std::size_t>(room));
        capped_ = true;
    }
    data_bytes_ += samples.size() * wav_bytes_per_sample;
    while (!samples.empty()) {
        const std::size_t fit = std::min(samples.size(), (block_bytes - block_.size()) / wav_bytes_per_sample);
        const std::size_t used = block_.size();
        block_.resize(used + fit * wav_bytes_per_sample);
        put_samples(block_.data() + used, samples.first(fit));
        samples = samples.subspan(fit);
        // A full block goes out at once, so the next round has room for at least one sample;
        // otherwise `fit` would be 0 and the loop would not end.
        if (block_.size() + wav_bytes_per_sample > block_bytes && !flush_block()) return false;
    }
    return true;
}

bool WavFileWriter::finish() {
    if (!file_) return false;
    // The sizes are filled in only when every block was written; the file is closed either way.
    if (flush_block() && !failed_) {
        const auto data = static_cast<std::uint32_t>(data_bytes_);
        const std::string riff = u32_bytes(36 + data), sizes = u32_bytes(data);
        if (std::fseek(file_.get(), riff_size_offset, SEEK_SET) != 0 ||
            std::fwrite(riff.data(), 1, riff.size(), file_.get()) != riff.size() ||
            std::fseek(file_.get(), data_size_offset, SEEK_SET) != 0 ||
            std::fwrite(sizes.data(), 1, sizes.size(), file_.get()) != sizes.size()) {
            fail("write the file");
        }
    }
    // release() comes first, or the unique_ptr would close the file a second time. Closing can
    // itself fail and counts as a failed write.
    if (std::fclose(file_.release()) != 0) fail("write the file");
    block_ = {};
    return !failed_;
}

// ---- AudioCapture

namespace {
// What the capture renders at a time: a second of sound.
constexpr machine::Counts render_block_counts = machine::timer_hz;
constexpr std::size_t log_block_bytes = 64 * 1024;
constexpr std::size_t sample_block = WavFileWriter::block_bytes / 2;
}  // namespace

bool AudioCapture::start(const std::filesystem::path& folder, const RenderOptions& options) {
    // Set even when a file cannot be created, so that finish() still runs and closes whichever one
    // did open.
    renderer_.emplace(options);
    rendered_until_ = 0;
    samples_.clear();
    log_text_.clear();
    logged_ = 0;
    log_failed_ = false;
    error_.clear();
    log_path_ = folder / "speaker.log";
    log_.reset(std::fopen(log_path_.c_str(), "wbe"));
    if (!log_) {
        log_failed_ = true;
        error_ = log_path_.string() + ": cannot create the file (" + host_reason() + ")";
    }
    // Tried even when the log failed, so that one bad file does not cost the other.
    const bool wav = wav_.start(folder / "audio.wav");
    return wav && log_;
}

// The log's reason comes first when both files failed.
const std::string& AudioCapture::error() const { return error_.empty() ? wav_.error() : error_; }

void AudioCapture::render_in_blocks(std::span<const machine::SpeakerChange> changes, machine::Counts up_to) {
    while (rendered_until_ < up_to) {
        rendered_until_ = std::min(up_to, rendered_until_ + render_block_counts);
        renderer_->render(changes, rendered_until_, samples_);
        if (samples_.size() >= sample_block) write_samples();
    }
}

void AudioCapture::write_samples() {
    // The result can be ignored: the writer remembers the failure and its finish() returns it.
    wav_.append(samples_);
    samples_.clear();
}

void AudioCapture::log_changes(std::span<const machine::SpeakerChange> changes, std::size_t until) {
    if (until > logged_) log_text_ += speaker_log_text(changes.subspan(logged_, until - logged_));
    logged_ = until;
    if (log_text_.size() >= log_block_bytes) write_log();
}

bool AudioCapture::write_log() {
    if (log_ && !log_failed_ && !log_text_.empty() &&
        std::fwrite(log_text_.data(), 1, log_text_.size(), log_.get()) != log_text_.size()) {
        log_failed_ = true;
        error_ = log_path_.string() + ": cannot write the file (" + host_reason() + ")";
    }
    // Cleared after a failure too, so a dead log does not fill memory over a long run.
    log_text_.clear();
    return !log_failed_;
}

void AudioCapture::pump(machine::Machine& machine, Timeline timeline) {
    if (!renderer_) return;
    std::lock_guard lock(machine.speaker.mutex);
    auto& changes = machine.speaker.changes;
    // Render, log, then drop: only changes the renderer is through with are logged, and trimming
    // before logging would lose lines.
    render_in_blocks(changes, machine.now());
    const std::size_t done = renderer_->changes_rendered();
    log_changes(changes, done);
    // Indexes move down with the dropped changes: 5000 logged less 4096 dropped leaves 904, the
    // same place in the shorter timeline.
    if (timeline == Timeline::trim) logged_ -= renderer_->drop_rendered(changes);
}

bool AudioCapture::finish(const machine::Machine& machine) {
    if (!renderer_) return false;
    std::lock_guard lock(machine.speaker.mutex);
    const auto& changes = machine.speaker.changes;
    const machine::Counts end = machine.now();
    // All but the last block as while running, then the end.
    if (end > rendered_until_) render_in_blocks(changes, end - 1);
    renderer_->finish(changes, end, samples_);
    write_samples();
    // At the end the whole timeline is logged, not only the changes already rendered.
    log_changes(changes, changes.size());
    const bool log = write_log() && log_ && std::fclose(log_.release()) == 0;
    if (!log && error_.empty()) error_ = log_path_.string() + ": cannot write the file (" + host_reason() + ")";
    const bool wav = wav_.finish();
    // Without a renderer, a later pump() does nothing and a second finish() returns false.
    renderer_.reset();
    return wav && log;
}

bool write_audio_captures(const std::filesystem::path& folder, const machine::Machine& machine,
                          const RenderOptions& options) {
    AudioCapture capture;
    const bool started = capture.start(folder, options);
    // finish() stands first because && would skip it after a failed start, and the file that did
    // open would lack its contents.
    return capture.finish(machine) && started;
}

}  // namespace karomix::host
