// The window's sound: an SDL audio device at 48,000 Hz whose callback renders
// the speaker's timeline (through an AudioStream) as the device asks for it.
//
// Use from the window front end:
//   SdlAudioSink audio;
//   audio.open(options);                 // false: no device, one line on stderr, runs silently
//   window.after_sync = [&](Machine& m) { audio.feed(m); };
//   window.audio_clock = [&] { return audio.pace_anchor(); };
//   ...
//   audio.close();                       // or let the destructor do it
// A tone leaves the device about 20 to 28 ms after the machine reaches it:
// the stream's margin (10 ms) and the pacing's slack (up to 4 ms), then the
// pull that takes it and the device's own 256-sample buffer (5.3 ms each).
// The first tone after the game has stood still (speaker silent, picture
// unchanged) can take up to 16 ms more: the machine may then run that much
// further ahead before it sleeps.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "host/window/audio_stream.h"

namespace karomix::host {

class SdlAudioSink {
public:
    using Timeline = AudioStream::Timeline;

    SdlAudioSink() = default;
    SdlAudioSink(const SdlAudioSink&) = delete;
    SdlAudioSink& operator=(const SdlAudioSink&) = delete;
    ~SdlAudioSink() { close(); }

    // Opens the default device; on failure prints one line on stderr and
    // returns false, and `feed` then does nothing.
    bool open(const RenderOptions& options = {});
    // From the machine's thread: hands the timeline up to machine.now() to
    // the device. Sound starts at the first call's emulated time.
    void feed(machine::Machine& machine, Timeline timeline = Timeline::keep);
    // The device's clock for the machine's pacing; none without a device.
    std::optional<PaceAnchor> pace_anchor() const;
    // The stream's figures; zeros without a device.
    AudioStream::Stats stats() const;
    void close();
    bool is_open() const { return device_ != 0; }

private:
    static void pull_samples(void* sink, std::uint8_t* bytes, int length);

    std::uint32_t device_ = 0;
    std::unique_ptr<AudioStream> stream_;
    AudioStream::Stats final_stats_;
    bool drop_told_ = false;  // the first skipped sound was named on stderr
    std::thread::id raised_thread_;  // the device's thread, once raised
    std::atomic<int> device_realtime_{-1};
};

}  // namespace karomix::host
