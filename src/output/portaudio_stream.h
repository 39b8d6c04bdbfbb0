#pragma once
// A PortAudio output stream fed Blocks: the writer puts each Block into the
// block queue (waiting while it is full), and the stream callback
// `doqolmstream00`, on PortAudio's audio thread, takes one Block per device
// period and copies it to the device, routed through the map when there is
// one. While `hold_while` holds (a pause), the callback takes nothing and
// writes silence: the track keeps its place.
//
// Every frame is heard: the queue is filled before the stream starts; a short
// silent lead-in goes first; at the end the stream plays silence until the
// device's whole buffer has sounded, then stops. An empty queue while the
// writer still writes is an underrun: the callback writes silence for that
// period and playback goes on. The callback never prints, locks, allocates or
// waits: it counts underflows and the end, and the writer's thread reports
// them.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "output/audio_backend.h"
#include "output/calibration.h"
#include "output/callback_watchdog.h"
#include "output/output_meters.h"
#include "output/portaudio_backend.h"
#include "playback/block.h"
#include "playback/block_queue.h"

namespace qz {

// What the writer shares with the callback for one stream.
struct StreamShared {
    StreamShared(BlockQueue& queue, const std::atomic<bool>& pause_flag, std::size_t frames,
                 std::size_t channel_count)
        : q(queue), pauser(&pause_flag), channels(channel_count), current(frames, channel_count) {}

    BlockQueue& q;
    const std::atomic<bool>* pauser;  // holds the track while true
    const std::size_t channels;       // of each Block
    Block current;                    // the Block the callback took last; its own buffer
    // Device output of each Block channel; empty: channel k on output k.
    std::vector<int> outputs;
    std::size_t device_channels = 0;  // of the device stream; 0: `channels`

    // Clock and levels (null: none). `rate` and `latency` are set before the
    // stream starts; `output_delay` by the stream's trampoline each period.
    OutputMeters* meters = nullptr;
    double rate = 0.0;
    double latency = 0.0;
    double output_delay = -1.0;  // audio thread only
    // Audio thread only: the track frame just after the last Block taken,
    // and the silent frames written since (which push it out of the device).
    std::uint64_t track_end = 0;
    std::uint64_t silent_after = 0;
    // Set by a seek: the queue was emptied on purpose, so periods without a
    // Block until the next one arrives are no underrun.
    std::atomic<bool> refilling{false};
    // When the last track frame taken so far is due to sound, by the device's
    // own delay: steady-clock nanoseconds since its epoch.
    std::atomic<std::int64_t> last_frame_due_ns{0};

    std::uint32_t lead_periods = 0;        // silent periods before the first Block (callback only)
    std::atomic<bool> reader_done{false};  // the writer has queued its last Block
    std::atomic<std::uint32_t> underflows{0};    // output-underflow status flags seen
    std::atomic<std::uint32_t> starved{0};       // periods with no Block while reading
    std::atomic<bool> ended{false};              // queue empty after the last Block
    std::atomic<bool> quiet{false};              // the clock and levels are another stream's now
    std::atomic<std::uint32_t> tail_periods{0};  // silent periods written since
    std::atomic<bool> finished{false};           // the stream has ended (one-shot)
    // Set by the writer before it stops or closes the stream itself; a stream
    // that ends without it has lost its device.
    std::atomic<bool> closing{false};
    std::atomic<bool> lost{false};
    // The device stopped calling back (its sound server stalled or died):
    // set by the stream's watchdog, with `lost`.
    std::atomic<bool> silent{false};
    // Beaten once per period by the callback.
    CallbackWatchdog watchdog;

    // The calibration, run on each Block as the callback takes it, so that
    // a change is not held up by the Blocks queued ahead (null: none; the
    // Blocks come as they are to play). Audio thread only while the stream
    // runs, but for tail_frames().
    std::shared_ptr<CalibrationStage> stage;

    // What the device was given of the track, as device rows, so that a
    // pause can drop what the device holds and play it again on resume: a
    // ring of `history_frames` rows by track frame (audio thread only while
    // the stream runs).
    std::vector<float> history;
    std::size_t history_frames = 0;
    std::uint64_t history_from = 0;  // the first track frame the ring holds in a row
    // On resume, track frames up to here come from the ring before the next
    // Block is taken.
    std::uint64_t replay_to = 0;
    // Track frames heard by `heard_stamp` (steady-clock ticks), by the
    // device's delay: written each period, paused or not.
    std::atomic<std::uint64_t> heard{0};
    std::atomic<std::int64_t> heard_stamp{0};
    std::atomic<std::uint64_t> handed{0};  // track frames given to the device by then
    // Set by the writer while it drops what the device holds for a pause:
    // the clock is the writer's to set until the stream starts again.
    std::atomic<bool> dropping{false};
    // When the callback last returned (steady-clock ticks).
    std::atomic<std::int64_t> callback_end{0};
};

// The stream callback: one device period of `frames` frames. `user` is the
// StreamShared of the stream.
PaCallbackStream::Result doqolmstream00(float* out, unsigned long frames, bool output_underflow,
                                        void* user);

// The finished notification: sets StreamShared::finished. A stream that
// ends on its own has lost its device: the queue is emptied so that a writer
// waiting for room wakes and sees it.
void doqolmstream00_finished(void* user);

// The stream on PortAudio device `device` (an index).
class PortAudioStream : public OutputStream {
  public:
    PortAudioStream(const StreamRequest& request, int device);
    ~PortAudioStream() override;

    std::size_t prefill_blocks() const override;
    bool write(Block& block) override;
    bool write_silence(std::size_t frames) override;
    void flush() override;
    void start() override;
    bool drain() override;
    void stop() override;
    bool stopped() const override { return stopped_.load(); }
    double period_seconds() const override;
    bool run_at_hand_over(const std::shared_ptr<CalibrationStage>& stage) override;

    // The end of a track followed by one of another format, whose stream
    // opens while this one plays out: the last Block has been written (the
    // stream starts if it has not), ...
    void finish_writing();
    // ... returns once its last frame has sounded (false when stopped), ...
    bool wait_until_heard();
    // ... and from then on it leaves the clock and the levels to the next
    // stream, while it plays silence until drain() stops it.
    void leave_meters();

  private:
    // Waits until the last frame has sounded and `margin` seconds more.
    bool play_out(double margin);
    void report_underflows();
    // A pause: silence at once (the stream is stopped, dropping what the
    // device holds), the clock at the first frame not heard; waits while
    // paused, then starts the stream again, which plays the dropped frames
    // first. Writer's thread.
    void hold_here();
    void wait_while_held() const;
    // Track frames heard at `at`, by the device's word at its last period.
    std::uint64_t heard_at(std::chrono::steady_clock::time_point at) const;
    // Starts the stream (again) after a short silence; the watchdog with it.
    void run_stream();
    // Throws when the device went away under the stream.
    void check_device() const;

    StreamRequest request_;
    std::unique_ptr<BlockQueue> own_queue_;
    BlockQueue* queue_;
    std::atomic<bool> never_{false};
    std::unique_ptr<StreamShared> shared_;
    std::unique_ptr<PaCallbackStream> stream_;
    double period_ = 0.0;
    bool started_ = false;
    std::uint32_t reported_ = 0;
    std::atomic<bool> stopped_{false};
    bool halted_ = false;  // the stream was stopped after its last frame (owner's thread)
    WakeSignal::Subscription on_hold_;
};

}  // namespace qz
