#pragma once
// A Block: decoded samples, one row per frame and one column per file channel,
// stored row after row (frame-interleaved, like the file and like the output
// buffers of the back ends). Values lie between -1.0 and 1.0.
//
// Blocks travel through the block queue by swapping their storage, never by
// copying or reallocating it, so a buffer once sized keeps circulating between
// the reader and the audio callback without touching the heap.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qz {

struct Block {
    std::size_t frames = 0;
    std::size_t channels = 0;
    std::vector<double> samples;  // frames * channels values
    // Frame of the track that the first row holds, or -1 for silence that is
    // not part of the track, or kTail for frames heard after the track's
    // end that are not part of it either (a calibration's delayed outputs
    // playing out): the output side keeps its clock from it.
    std::int64_t first = -1;
    static constexpr std::int64_t kTail = -2;

    Block() = default;
    Block(std::size_t frame_count, std::size_t channel_count) {
        resize(frame_count, channel_count);
    }

    // Sets the shape; keeps the allocation when it is already large enough.
    void resize(std::size_t frame_count, std::size_t channel_count) {
        frames = frame_count;
        channels = channel_count;
        samples.resize(frame_count * channel_count);
    }

    double* row(std::size_t frame) { return samples.data() + frame * channels; }
    const double* row(std::size_t frame) const { return samples.data() + frame * channels; }

    friend void swap(Block& a, Block& b) noexcept {
        std::swap(a.frames, b.frames);
        std::swap(a.channels, b.channels);
        std::swap(a.first, b.first);
        a.samples.swap(b.samples);
    }
};

}  // namespace qz
