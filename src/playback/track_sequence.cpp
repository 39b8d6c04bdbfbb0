/*
 * Keeps up to kHeld tracks in a ring of atomic slots indexed by track number modulo kHeld, so the
 * output side can read one timeline while the engine thread appends and retires. Slot fields are
 * stored relaxed and then published by a release store of count_; readers load count_ with acquire
 * before touching slots. held_ owns the tracks. retire_before_last nulls their slots and keeps the
 * tracks in retired_ until the next retirement, so a pointer a reader loaded just before stays
 * valid.
 */
#include "playback/track_sequence.h"

#include <algorithm>
#include <stdexcept>

namespace qz {

TrackSequence::TrackSequence(std::shared_ptr<PackedTrack> first) : channels_(first->channels()) {
    slot(0).track.store(first.get(), std::memory_order_relaxed);
    slot(0).start.store(0, std::memory_order_relaxed);
    held_.push_back(std::move(first));
    count_.store(1, std::memory_order_release);
}

std::size_t TrackSequence::last_start() const {
    return slot(tracks() - 1).start.load(std::memory_order_acquire);
}

const PackedTrack& TrackSequence::last() const { return *held_.back(); }

std::size_t TrackSequence::append(std::shared_ptr<PackedTrack> track) {
    if (track->channels() != channels_) throw std::invalid_argument("A track of another shape");
    const std::size_t n = tracks();
    // The new start comes from the last track's ready frames, so a last track still filling would
    // leave the new one at the wrong place.
    if (!held_.back()->complete()) throw std::logic_error("The last track is still filling");
    // Its slot is that of a track retired before: free it first.
    if (held_.size() >= kHeld) throw std::logic_error("Too many tracks held");
    // For example, a last track starting at 1000 with 500 ready frames places the new one at 1500.
    const std::size_t start = last_start() + held_.back()->frames_ready();
    Slot& s = slot(n);
    s.start.store(start, std::memory_order_relaxed);
    s.track.store(track.get(), std::memory_order_relaxed);
    held_.push_back(std::move(track));
    count_.store(n + 1, std::memory_order_release);
    return start;
}

void TrackSequence::retire_before_last() {
    // This frees the tracks let go of at the previous retirement.
    retired_.clear();
    while (held_.size() > 1) {
        // held_.front() is track first_held_, and a reader that sees null reads its frames as
        // silence.
        slot(first_held_).track.store(nullptr, std::memory_order_release);
        retired_.push_back(std::move(held_.front()));
        held_.erase(held_.begin());
        ++first_held_;
    }
}

std::size_t TrackSequence::frames_ready() const {
    const std::size_t n = tracks();
    const Slot& s = slot(n - 1);
    const PackedTrack* t = s.track.load(std::memory_order_acquire);
    // A null slot adds no frames beyond its start.
    return s.start.load(std::memory_order_acquire) + (t ? t->frames_ready() : 0);
}

bool TrackSequence::complete() const {
    if (!sealed()) return false;
    const PackedTrack* t = slot(tracks() - 1).track.load(std::memory_order_acquire);
    return t == nullptr || t->complete();
}

std::size_t TrackSequence::frames_expected() const {
    const std::size_t n = tracks();
    const Slot& s = slot(n - 1);
    const PackedTrack* t = s.track.load(std::memory_order_acquire);
    return s.start.load(std::memory_order_acquire) + (t ? t->frames_expected() : 0);
}

void TrackSequence::read(std::size_t first, std::size_t count, float* out) const {
    const std::size_t n = tracks();
    // Tracks older than n - kHeld have had their slots reused, so the backward search stops at the
    // oldest slot still valid.
    const std::size_t oldest = n > kHeld ? n - kHeld : 0;
    // From the last track back to the one that holds `first`.
    std::size_t i = n - 1;
    while (i > oldest && slot(i).start.load(std::memory_order_acquire) > first) --i;
    while (count > 0) {
        const Slot& s = slot(i);
        const std::size_t start = s.start.load(std::memory_order_acquire);
        const PackedTrack* t = s.track.load(std::memory_order_acquire);
        // A track ends where the next one starts; the last one ends at its start plus its ready
        // frames.
        const std::size_t end = i + 1 < n ? slot(i + 1).start.load(std::memory_order_acquire)
                                          : start + (t ? t->frames_ready() : 0);
        const std::size_t k = std::min(count, end > first ? end - first : 0);
        if (k == 0 && i + 1 >= n) {
            // Past what is in (the caller asks only for ready frames).
            std::fill(out, out + count * channels_, 0.0f);
            return;
        }
        if (k > 0) {
            // A null slot, or a first frame before the slot's start, reads as silence for those k
            // frames.
            if (t && first >= start) {
                t->read(first - start, k, out);
            } else {
                std::fill(out, out + k * channels_, 0.0f);  // retired: silence
            }
            out += k * channels_;
            first += k;
            count -= k;
        }
        ++i;
    }
}

}  // namespace qz
