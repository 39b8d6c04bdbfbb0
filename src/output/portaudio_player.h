#pragma once
// Whole-buffer playback over PortAudio: a buffer of interleaved float32
// frames plays once, start to end, on a device, optionally routed through a
// 0-based output map. Pre-buffered playback and the speaker tests use it.
//
// There is one player per process (PortAudioPlayer::shared()), so that Stop
// can silence whatever whole-buffer playback runs without knowing who started
// it. A new play() first stops the one before it.
//
// Threads: play() and wait() are called by the worker that plays; stop() may
// be called from any thread at any time and silences the output at once (the
// stream is aborted, nothing buffered plays out). The audio callback only
// copies from the buffer and zero-fills; it never locks, allocates or prints.
// PortAudio must be initialised (AudioSystem) while the player is used.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "output/callback_watchdog.h"
#include "output/output_meters.h"
#include "output/track_source.h"

namespace qz {

class PaCallbackStream;

class PortAudioPlayer {
  public:
    struct Request {
        std::shared_ptr<const TrackSource> buffer;  // may still be filling
        int device = -1;
        double sample_rate = 44100.0;
        // Entry i is the device output (0-based) on which buffer channel i
        // plays; outputs not in the map are silent. Empty: channel i on output i.
        std::vector<int> map;
        // Clock and levels of the playback; may be null.
        OutputMeters* meters = nullptr;
        // A pause holds the track while true; may be null.
        const std::atomic<bool>* hold_while = nullptr;
        // A seek to carry out: the frame to go on from, or -1 (taken by the
        // audio callback); may be null.
        std::atomic<std::int64_t>* seek_to = nullptr;
    };

    PortAudioPlayer() = default;
    ~PortAudioPlayer();
    PortAudioPlayer(const PortAudioPlayer&) = delete;
    PortAudioPlayer& operator=(const PortAudioPlayer&) = delete;

    // The process's player.
    static PortAudioPlayer& shared();

    // Opens the device and starts playing; returns once output has started.
    // Throws PortAudioError when the device refuses (channel count, rate) and
    // std::invalid_argument when the map does not fit: an entry below 0 or
    // beyond the device's outputs, a repeated entry, or a map whose length is
    // not the buffer's channel count.
    void play(const Request& request);

    // Waits until the current playback has played to its end (true) or has
    // been stopped or replaced (false). Returns false at once when nothing
    // plays. Throws std::runtime_error when the device went away meanwhile
    // (its stream ended on its own, or it stopped calling back).
    bool wait();

    // Silences the current playback at once; harmless when nothing plays.
    // Throws PortAudioError when PortAudio fails to stop the stream.
    void stop();

    // Whether a playback is started and has neither ended nor been stopped.
    bool playing() const;

    // What the audio callback shares with the player for one playback.
    struct Shared {
        std::shared_ptr<const TrackSource> buffer;
        std::vector<float> frames;  // one period of the track as float32, made before start
        std::vector<int> outputs;   // 0-based output of each buffer channel
        int stream_channels = 0;
        OutputMeters* meters = nullptr;
        const std::atomic<bool>* hold_while = nullptr;
        std::atomic<std::int64_t>* seek_to = nullptr;
        std::size_t silent_after = 0;  // silent frames written since the last taken
        double rate = 0.0;
        double latency = 0.0;  // the stream's, when the device gives no timing
        // Audio thread only, once started:
        std::size_t position = 0;      // next frame of the buffer
        std::size_t lead_frames = 0;   // silence still to write before the first frame
        std::size_t tail_needed = 0;   // silence to write after the last frame
        std::size_t tail_written = 0;  // silence written after the last frame
        std::size_t tail_played = 0;   // of the buffer's tail (TrackSource::tail_frames)
        // Set when the tail is written, or when the stream ends on its own.
        std::atomic<bool> finished{false};
        // The tail is written: the whole buffer has been heard.
        std::atomic<bool> completed{false};
        // The device went away: the stream ended on its own, or (`silent`)
        // the device stopped calling back.
        std::atomic<bool> lost{false};
        std::atomic<bool> silent{false};
        CallbackWatchdog watchdog;  // beaten by the callback
        // Frames of the buffer heard by `heard_stamp` (steady-clock ticks),
        // by the device's delay: written each period, paused or not.
        std::atomic<std::uint64_t> heard{0};
        std::atomic<std::int64_t> heard_stamp{0};
        std::atomic<std::uint64_t> handed{0};  // `position` as of then
        // The stream is stopped on purpose for a pause: its end is no loss,
        // and the clock is the waiter's to set meanwhile.
        std::atomic<bool> pausing{false};
        // When the callback last returned (steady-clock ticks).
        std::atomic<std::int64_t> callback_end{0};
    };

  private:
    // Closes the stream (aborting it if it still runs). Caller holds mutex_.
    void close_locked();
    // A pause of the playback `shared`: silence at once (the stream is
    // stopped, dropping what the device holds), the track kept at the first
    // frame not heard; the stream starts again when the pause ends. False
    // when the playback was stopped or replaced meanwhile.
    bool hold(const std::shared_ptr<Shared>& shared, unsigned generation);

    mutable std::mutex mutex_;  // guards stream_ and shared_ against stop()
    std::unique_ptr<PaCallbackStream> stream_;
    std::shared_ptr<Shared> shared_;
    std::atomic<unsigned> generation_{0};  // bumps at each play and stop
};

}  // namespace qz
