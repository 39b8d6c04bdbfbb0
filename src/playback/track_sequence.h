#pragma once
// Pre-buffered tracks played back to back as one whole-buffer playback: the
// output side plays a TrackSequence as it plays one track, and the engine
// appends the queue's next track (same rate and channel count; the bit depth
// may differ) while the one before it sounds, so the output never closes
// between them. Frames count on one timeline: each track starts where the
// one before it ended.
//
// At most kHeld tracks are held at once: the engine retires a track once the
// output has moved past it (reading it would then give silence, never freed
// memory: its storage is kept until the retirement after that).
//
// Roles: one engine thread appends, seals and retires; the output side reads
// (TrackSource). complete() is true once the sequence is sealed (nothing
// more will be appended) and its last track is whole.

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "output/packed_track.h"
#include "output/track_source.h"

namespace qz {

class TrackSequence final : public TrackSource {
  public:
    static constexpr std::size_t kHeld = 3;

    explicit TrackSequence(std::shared_ptr<PackedTrack> first);

    // The engine. Appends a track of the same channel count, which starts on
    // the timeline where the last one ended; the last one must be whole.
    // Returns its first timeline frame.
    std::size_t append(std::shared_ptr<PackedTrack> track);
    // Nothing more comes after the last track.
    void seal() { sealed_.store(true, std::memory_order_release); }
    bool sealed() const { return sealed_.load(std::memory_order_acquire); }
    // Tracks appended so far, and the first timeline frame of the last one.
    std::size_t tracks() const { return count_.load(std::memory_order_acquire); }
    std::size_t last_start() const;
    const PackedTrack& last() const;
    // Lets go of every track before the last one.
    void retire_before_last();

    std::size_t channels() const override { return channels_; }
    std::size_t frames_ready() const override;
    bool complete() const override;
    std::size_t frames_expected() const override;
    void read(std::size_t first, std::size_t count, float* out) const override;

  private:
    struct Slot {
        std::atomic<const PackedTrack*> track{nullptr};  // null once retired
        std::atomic<std::size_t> start{0};
    };
    const Slot& slot(std::size_t index) const { return slots_[index % kHeld]; }
    Slot& slot(std::size_t index) { return slots_[index % kHeld]; }

    std::size_t channels_;
    std::array<Slot, kHeld> slots_;
    std::atomic<std::size_t> count_{0};
    std::atomic<bool> sealed_{false};
    // The engine's: what it holds (by track index), and what it let go of
    // last, kept one retirement longer.
    std::vector<std::shared_ptr<PackedTrack>> held_;
    std::vector<std::shared_ptr<PackedTrack>> retired_;
    std::size_t first_held_ = 0;  // index of held_.front()
};

}  // namespace qz
