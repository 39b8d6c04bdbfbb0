#pragma once
// Playback flags shared by the UI thread, the Play and Stop workers, the
// engines and the audio callback. Each is a single atomic value; the only
// test-and-set is an engine's claim of `currentplay` (claim_playback).

#include <atomic>

namespace qz {

struct PlaybackState {
    std::atomic<int> currentplay{0};
    std::atomic<int> stopper{0};
    std::atomic<bool> pauser{false};
    std::atomic<int> streamer{0};
    std::atomic<double> volumevar{1.0};

    // Atomically takes the playback: true when it was free (now 1).
    bool claim_playback() {
        int expected = 0;
        return currentplay.compare_exchange_strong(expected, 1);
    }
};

}  // namespace qz
