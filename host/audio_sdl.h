// The window's sound: the speaker's timeline rendered and queued to an SDL
// audio device at 48,000 Hz, kept at a small fixed latency.
//
// Use from the window front end:
//   SdlAudioSink audio;
//   audio.open(options);                 // false: no device, one line on stderr, runs silently
//   machine.on_sync = [&](Machine& m) { pace_to_real_time(m); audio.feed(m); };
//   ...
//   audio.close();                       // or let the destructor do it
// `feed` runs on the machine's thread; it renders up to machine.now() and
// queues a block every 4 ms of emulated time. The device then plays a tone
// about 22 ms after its emulated start (host sync 1 ms + block 4 ms + queue
// 12 ms + the device's 256-sample buffer 5.3 ms), never much over 30 ms.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "host/audio_rate.h"
#include "host/audio_renderer.h"

namespace karomix::machine {
class Machine;
}

namespace karomix::host {

class SdlAudioSink {
public:
    SdlAudioSink() = default;
    SdlAudioSink(const SdlAudioSink&) = delete;
    SdlAudioSink& operator=(const SdlAudioSink&) = delete;
    ~SdlAudioSink() { close(); }

    // Opens the default device; on failure prints one line on stderr and
    // returns false, and `feed` then does nothing.
    bool open(const RenderOptions& options = {}, const RateControlSettings& rate = {});
    // From the machine's thread: renders the timeline up to machine.now() and
    // queues it. Sound starts at the first call's emulated time. With
    // Timeline::trim the rendered changes are dropped from the machine's
    // timeline now and then, so a long session does not keep them all; only
    // when nothing else (a capture) needs the whole timeline.
    enum class Timeline { keep, trim };
    void feed(machine::Machine& machine, Timeline timeline = Timeline::keep);
    void close();
    bool is_open() const { return device_ != 0; }

private:
    static constexpr std::size_t block_samples = audio_sample_rate / 250;  // 4 ms

    RenderOptions options_;
    std::uint32_t device_ = 0;
    std::optional<AudioRenderer> renderer_;
    RateControl rate_;
    Resampler resampler_;
    std::vector<std::int16_t> rendered_;
    std::vector<std::int16_t> queued_;
};

}  // namespace karomix::host
