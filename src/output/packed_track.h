#pragma once
// A whole track kept as the file stores it: big-endian integer samples of 1, 2
// or 3 bytes, so a pre-buffered track takes no more memory than its own
// sample bytes (float32 would take 4 bytes a sample). The output side turns
// each period into float32 as it plays it, through the same decoding as
// every other engine, so the values sent are bit for bit those of decoding
// the whole track up front.
//
// The track is filled in passes of kPassFrames frames, each at the volume in
// force when its pass began (recorded per pass), and may be read while it
// fills (see TrackSource). A last frame cut short by the end of the file is
// kept decoded, as the reader decodes it.
//
// The storage is reserved up front but takes memory only as it is written:
// a file that turns out shorter than it looked costs only what was read.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "output/track_source.h"

namespace qz {

class PackedTrack final : public TrackSource {
  public:
    static constexpr std::size_t kPassFrames = 4096;

    // Room for `capacity_frames` frames of `channels` samples at `bitdepth`
    // (8, 16 or 24). Throws UnsupportedBitDepth, std::length_error when the
    // size cannot be addressed, std::bad_alloc when it cannot be reserved.
    PackedTrack(std::size_t capacity_frames, std::size_t channels, std::uint64_t bitdepth);
    ~PackedTrack() override;
    PackedTrack(const PackedTrack&) = delete;
    PackedTrack& operator=(const PackedTrack&) = delete;

    std::size_t capacity_frames() const { return capacity_frames_; }
    std::size_t frame_bytes() const { return frame_bytes_; }
    // Bytes of memory the samples take now.
    std::size_t bytes_in_use() const { return frames_ready() * frame_bytes_; }

    // The filler. Where the bytes of frame `frame` go.
    unsigned char* bytes_at(std::size_t frame) { return data_ + frame * frame_bytes_; }
    // The same, with the memory for frames [frame, frame + frames) taken
    // already: a few MiB at a time in one call, not a fault per page.
    unsigned char* room_for(std::size_t frame, std::size_t frames);
    // The volume of the pass that holds frame `frame`; set before the frames
    // of that pass are published.
    void set_pass_volume(std::size_t frame, double volume);
    // Frames [0, frames) are written.
    void publish(std::size_t frames);
    // The track is whole at `frames` frames. `last`: when not null, the
    // decoded values (channels()) of frame frames - 1, a frame cut short.
    void finish(std::size_t frames, const double* last);

    std::size_t channels() const override { return channels_; }
    std::size_t frames_ready() const override { return ready_.load(std::memory_order_acquire); }
    bool complete() const override { return complete_.load(std::memory_order_acquire); }
    std::size_t frames_expected() const override;
    void read(std::size_t first, std::size_t count, float* out) const override;

  private:
    std::size_t capacity_frames_;
    std::size_t channels_;
    std::uint64_t bitdepth_;
    std::size_t frame_bytes_;
    unsigned char* data_ = nullptr;
    std::size_t mapping_bytes_ = 0;
    std::size_t populated_bytes_ = 0;  // from the start: memory taken
    std::vector<double> volumes_;      // one per pass
    std::vector<float> last_;          // the decoded cut-short last frame, when there is one
    std::size_t last_index_ = 0;
    bool has_last_ = false;
    std::atomic<std::size_t> ready_{0};
    std::atomic<bool> complete_{false};
};

}  // namespace qz
