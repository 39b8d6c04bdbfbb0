#pragma once
// Reads the sample frames of a .qolm file and decodes them into Block values.
// The engines skip exactly `header length` bytes from the start of the file
// and read frames to the end of the file; the data-size field is not used.
//
// Where the data ends. Samples of a frame are taken in channel order. The data
// has ended when no byte is left for a frame's first or second sample; that
// frame is dropped. With FrameCheck::AllPairs (the first Block of the PortAudio
// streaming engine) every pair (1-2, 3-4, 5-6) is tested that way. Otherwise
// the later samples of a frame are not tested: a sample with no byte left
// decodes as 0.0, and one cut short by the end of the file decodes from the
// bytes that remain (decode_sample). Such a frame is the last one.
//
// Not thread-safe: one reader per engine, on the engine's thread.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "playback/block.h"
#include "playback/sample_decoding.h"

namespace qz {

enum class FrameCheck { FirstPair, AllPairs };

class FrameReader {
  public:
    // Opens `path` and positions it at `header_length`. Throws
    // std::runtime_error when the file cannot be opened or read, and
    // UnsupportedBitDepth for a depth other than 8, 16 or 24. A header length
    // past the end of the file leaves no data.
    FrameReader(const std::string& path, std::uint64_t header_length, std::uint64_t channels,
                std::uint64_t bitdepth);

    std::size_t channels() const { return channels_; }
    std::size_t frame_bytes() const { return frame_bytes_; }
    // Bytes of sample data in the file when it was opened.
    std::uint64_t data_bytes() const { return data_bytes_; }
    // The frame the next read starts at.
    std::uint64_t position() const { return position_; }
    // Goes on from frame `frame` (clamped to the data): a seek. Throws
    // std::runtime_error when the file cannot be repositioned.
    void seek(std::uint64_t frame);

    // True once a read has found the end of the data.
    bool at_end() const { return at_end_; }
    // Whether the next frame has a byte for its first and second sample (the
    // first only, for one channel), i.e. whether a read would return a frame.
    bool next_frame_has_data() const;

    // Reads up to `max_frames` frames, decodes them at `volume` into `dst`
    // (room for max_frames * channels values) and returns how many frames it
    // decoded. Fewer than `max_frames` means the data has ended.
    std::size_t read_into(double* dst, std::size_t max_frames, double volume,
                          FrameCheck check = FrameCheck::FirstPair);

    // Reads up to `max_frames` frames as the file stores them into `dst` (room
    // for max_frames * frame_bytes()) and returns how many frames it read.
    // When the data ends inside a frame that is kept, that frame is counted
    // last, decoded at `volume` into `last` (channels() values) and
    // `last_decoded` is set; its bytes in `dst` are not meaningful.
    std::size_t read_raw(unsigned char* dst, std::size_t max_frames, double volume, double* last,
                         bool& last_decoded);

    // Same into a Block of exactly `frames` rows; rows past the frames read
    // are silence (0.0). Returns the number of frames read.
    std::size_t read_block(Block& block, std::size_t frames, double volume,
                           FrameCheck check = FrameCheck::FirstPair);

  private:
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };

    // How many samples of a trailing partial frame of `bytes` bytes are kept
    // (0 when the frame is dropped).
    bool partial_frame_kept(std::size_t bytes, FrameCheck check) const;
    // The last frame, cut short after `bytes` bytes, decoded into `out`.
    void decode_cut_short(const unsigned char* p, std::size_t bytes, double volume,
                          double* out) const;

    std::string path_;
    // The stream's buffer: declared before the stream, so it outlives it.
    std::unique_ptr<char[]> stdio_buffer_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::size_t channels_;
    SampleDecoder decoder_;
    std::size_t frame_bytes_;
    std::uint64_t data_start_ = 0;  // the header length, when within the file
    std::uint64_t data_bytes_ = 0;  // bytes of sample data in the file
    std::uint64_t position_ = 0;    // frame the next read starts at
    std::uint64_t remaining_ = 0;   // bytes of sample data not yet read
    bool at_end_ = false;
    std::vector<unsigned char> buffer_;
};

}  // namespace qz
