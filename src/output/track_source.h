#pragma once
// What a whole-buffer playback plays: a track held in memory that the output
// side turns into float32 period by period. A track may still be filling
// while it plays (a long track is buffered much faster than it is heard):
// frames_ready() only grows, and once complete() is true it is the whole
// track.
//
// Roles: one filler (before or while the track plays), any number of
// readers; frames_ready() and complete() are read with acquire ordering, so
// every frame below frames_ready() is visible to the reader that saw it.

#include <cstddef>

namespace qz {

class TrackSource {
  public:
    virtual ~TrackSource() = default;

    virtual std::size_t channels() const = 0;
    // Frames that can be read now.
    virtual std::size_t frames_ready() const = 0;
    // True once frames_ready() is the whole track. Read it before
    // frames_ready(): a reader that sees it set then sees the final count.
    virtual bool complete() const = 0;
    // The most frames the track can come to hold (its length once complete).
    virtual std::size_t frames_expected() const = 0;
    // Writes frames [first, first + count) as float32, interleaved, into
    // `out`; first + count <= frames_ready(). Never blocks or allocates: the
    // audio callback calls it.
    virtual void read(std::size_t first, std::size_t count, float* out) const = 0;
    // Frames that sound after the last one without being part of the track
    // (the calibration's delayed outputs playing out): once complete(),
    // read() also gives [frames_ready(), frames_ready() + tail_frames()).
    // The clock never counts them. Read on the reader's thread.
    virtual std::size_t tail_frames() const { return 0; }
    // True when what read() gives follows values that may change while it
    // plays (a room calibration in force): an output that renders ahead
    // keeps little of it ahead, so that a change is heard soon.
    virtual bool follows_live_values() const { return false; }
};

}  // namespace qz
