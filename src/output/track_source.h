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
#include <optional>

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
};

// A track whose frames follow values that may change while it plays (a room
// calibration): an output that holds frames ahead of the sink can make them
// again with new values, from a mark it asked for, and write them over what
// it holds. The one reader of the track calls these, on its own thread.
class LiveValues {
  public:
    virtual ~LiveValues() = default;
    // Values have changed that the next read would take up.
    virtual bool values_changed() const = 0;
    // Remembers where the next read goes on from (marks far enough apart to
    // be few; the oldest are dropped).
    virtual void mark() const = 0;
    // Goes back to the earliest mark at or after frame `from` and up to where
    // reading has got: reads go on from there as they did then, and take up
    // the values in force now. Its frame, or none when no mark is there.
    virtual std::optional<std::size_t> rewind(std::size_t from) const = 0;
};

}  // namespace qz
