#pragma once
// A whole track of float32 samples, frames x channels, interleaved: what a
// whole-buffer playback sends to the device, value for value.
//
// A track of several minutes is hundreds of MiB, and the time to fault fresh
// memory in page by page dominates buffering. So the storage is left
// uninitialised (every frame in use is written before it is read) and, on
// Linux, asks the kernel for transparent huge pages, which makes the first
// touch several times faster. The capacity is fixed at construction: the
// buffer never re-allocates while it is being filled.

#include <cstddef>

#include "output/track_source.h"

namespace qz {

class SampleBuffer final : public TrackSource {
  public:
    // Room for `capacity_frames` frames of `channels` samples. Throws
    // std::bad_alloc when the memory cannot be had, std::length_error when the
    // size does not fit in memory at all.
    SampleBuffer(std::size_t capacity_frames, std::size_t channels);
    ~SampleBuffer();
    SampleBuffer(const SampleBuffer&) = delete;
    SampleBuffer& operator=(const SampleBuffer&) = delete;

    std::size_t channels() const override { return channels_; }
    std::size_t capacity_frames() const { return capacity_frames_; }
    // Frames in use: those that have been written.
    std::size_t frames() const { return frames_; }
    // Marks the first `frames` frames as written; at most the capacity.
    void set_frames(std::size_t frames);

    // As a track: complete from the start (it is handed over once written).
    std::size_t frames_ready() const override { return frames_; }
    bool complete() const override { return true; }
    std::size_t frames_expected() const override { return frames_; }
    void read(std::size_t first, std::size_t count, float* out) const override;

    float* data() { return data_; }
    const float* data() const { return data_; }
    float* frame(std::size_t index) { return data_ + index * channels_; }
    const float* frame(std::size_t index) const { return data_ + index * channels_; }

  private:
    std::size_t capacity_frames_;
    std::size_t channels_;
    std::size_t frames_ = 0;
    float* data_ = nullptr;
    void* mapping_ = nullptr;  // the mmap'ed region when huge pages are used
    std::size_t mapping_bytes_ = 0;
};

}  // namespace qz
