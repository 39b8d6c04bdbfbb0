#pragma once
// Playback flags shared by the UI thread, the Play and Stop workers, the
// engines and the audio callback. Each is a single atomic value; the only
// test-and-set is an engine's claim of `currentplay` (claim_playback). The one
// synchronised structure is the block queue `q`.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/change_notice.h"
#include "output/output_meters.h"
#include "output/stop_signal.h"
#include "output/wake_signal.h"
#include "playback/block_queue.h"
#include "playback/now_playing.h"

namespace qz {

struct PlaybackState {
    static constexpr std::size_t kQueueCapacity = 48;
    // Cells for the Blocks that a stream of small Blocks may hold (its queue
    // limit grows with the device period: see PortAudioStream).
    static constexpr std::size_t kQueueCells = 512;

    // Told of every change of the state the desktop's media controls show
    // (playing, paused, stopped, failed, the volume).
    ChangeNotice notice;

    NoticedAtomic<int> currentplay{0, notice};
    std::atomic<int> stopper{0};
    NoticedAtomic<bool> pauser{false, notice};
    // Raised after `pauser` changes: the output of the playback falls silent
    // (or goes on) at once, not when its writer next looks.
    WakeSignal pause_changed;
    std::atomic<int> streamer{0};
    NoticedAtomic<double> volumevar{1.0, notice};
    // The playback that holds `currentplay` has ended in an error: nothing
    // plays and the window says "Stopped after an error", so every other view
    // of the state (the desktop's media controls) says stopped too. Cleared
    // by Stop and by the next claim.
    NoticedAtomic<bool> failed{false, notice};

    // Blocks from the PortAudio streaming reader to its audio callback.
    BlockQueue q{kQueueCells, kQueueCapacity};

    // Held by an engine for as long as it has the output open. A new engine
    // takes it after its claim, so it starts only once the previous engine
    // (told to stop by Stop) has closed its stream: two engines never play at
    // once. Held by one thread from lock to unlock.
    std::mutex output_owner;

    // What the listener hears of the playback: position clock and levels.
    OutputMeters meters;
    // A seek asked for and not yet carried out: the frame to go on from, or
    // -1. Set by any thread, taken by the engine (or the output side) that
    // plays.
    std::atomic<std::int64_t> seek_to{-1};
    // The frame of the last seek asked for while paused (-1: none since the
    // pause): the output carries it out only when the playback goes on, and
    // the clock shows it meanwhile.
    std::atomic<std::int64_t> seek_shown{-1};
    // A playback that goes on through the queue: where its tracks start on
    // the output's timeline, and where the one heard now started (the clock
    // and seeks of the sounding track are relative to it).
    NowPlayingLog now_playing;
    std::atomic<std::uint64_t> track_offset{0};

    // Raises the stop action of the playback session that holds the output,
    // if any: it ends the buffering, or silences the stream or buffer at once.
    // Throws what a back end throws when it cannot stop.
    void stop_session() {
        std::shared_ptr<StopSignal> stop;
        {
            std::lock_guard lock(session_mutex_);
            stop = session_stop_;
        }
        if (stop) stop->stop();
    }
    // The session's own calls.
    void install_session(std::shared_ptr<StopSignal> stop) {
        std::lock_guard lock(session_mutex_);
        session_stop_ = std::move(stop);
    }
    // Removes it, unless a newer session has installed its own meanwhile.
    void remove_session(const std::shared_ptr<StopSignal>& stop) {
        std::lock_guard lock(session_mutex_);
        if (session_stop_ == stop) session_stop_.reset();
    }

    // Play and Stop as asked for, counted on the thread that asks (the UI's)
    // before their workers start: a Stop asked after a Play stops that
    // playback even when its engine has not claimed it yet.
    std::uint64_t ask_play() { return ++plays_asked_; }
    void ask_stop() { stopped_through_.store(plays_asked_.load()); }
    // A Stop has been asked since the Play request `ticket` (0: never).
    bool stop_asked_since(std::uint64_t ticket) const {
        return ticket != 0 && stopped_through_.load() >= ticket;
    }

    // Atomically takes the playback: true when it was free (now 1).
    bool claim_playback() {
        int expected = 0;
        if (!currentplay.compare_exchange_strong(expected, 1)) return false;
        failed = false;
        return true;
    }

  private:
    std::atomic<std::uint64_t> plays_asked_{0};
    std::atomic<std::uint64_t> stopped_through_{0};
    std::mutex session_mutex_;
    std::shared_ptr<StopSignal> session_stop_;
};

}  // namespace qz
