#pragma once
// Playback flags shared by the UI thread, the Play and Stop workers, the
// engines and the audio callback. Each is a single atomic value; the only
// test-and-set is an engine's claim of `currentplay` (claim_playback). The one
// synchronised structure is the block queue `q`.

#include <atomic>
#include <functional>
#include <mutex>

#include "playback/block_queue.h"

namespace qz {

struct PlaybackState {
    static constexpr std::size_t kQueueCapacity = 48;

    std::atomic<int> currentplay{0};
    std::atomic<int> stopper{0};
    std::atomic<bool> pauser{false};
    std::atomic<int> streamer{0};
    std::atomic<double> volumevar{1.0};

    // Blocks from the PortAudio streaming reader to its audio callback.
    BlockQueue q{kQueueCapacity};

    // Held by an engine for as long as it has the output open. A new engine
    // takes it after its claim, so it starts only once the previous engine
    // (told to stop by Stop) has closed its stream: two engines never play at
    // once. Held by one thread from lock to unlock.
    std::mutex output_owner;

    // Stops the whole-buffer playback of the pre-buffer engine, if one is
    // running; set by that engine, called by Stop. Guarded by `prebuffer_mutex`.
    std::mutex prebuffer_mutex;
    std::function<void()> stop_prebuffered;
    // Silences the PulseAudio engine (streaming or pre-buffered) that holds
    // the output and ends its buffering; set by that engine, called by Stop
    // in PulseAudio mode. Guarded by `prebuffer_mutex`.
    std::function<void()> stop_pulse;

    // Atomically takes the playback: true when it was free (now 1).
    bool claim_playback() {
        int expected = 0;
        return currentplay.compare_exchange_strong(expected, 1);
    }
};

}  // namespace qz
