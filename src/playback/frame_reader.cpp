/*
 * Opens a raw sample file past its header and hands out its frames, decoded to doubles (read_into,
 * read_block) or as stored (read_raw). The reads share one account of the data: remaining_ bytes
 * not yet read, position_ as the next frame, and at_end_, which the first short read sets. A read
 * that ends inside a frame keeps or drops it by partial_frame_kept and decodes a kept one from its
 * surviving bytes. seek() resets that account anywhere within the data.
 */
#include "playback/frame_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "format/regular_file.h"

namespace qz {
namespace {

constexpr std::size_t kReadBuffer = 64 * 1024;

std::runtime_error file_error(const std::string& what, const std::string& path, int err) {
    return std::runtime_error(what + " " + path + ": " + std::strerror(err));
}

}  // namespace

FrameReader::FrameReader(const std::string& path, std::uint64_t header_length,
                         std::uint64_t channels, std::uint64_t bitdepth)
    : path_(path),
      channels_(static_cast<std::size_t>(channels)),
      decoder_(bitdepth),
      frame_bytes_(channels_ * static_cast<std::size_t>(decoder_.bytes())) {
    // Ensures frame_bytes_ is not zero for the divisions in seek() and the reads.
    if (channels == 0) throw std::runtime_error("The file has no channels");
    // A regular file only, opened without blocking: a FIFO would hang the engine.
    const int fd = open_regular_file(path);
    // On success the stream owns the descriptor; on failure it is still ours, hence the close
    // below.
    file_.reset(::fdopen(fd, "rb"));
    if (!file_) {
        // Saved first, since close() may change errno.
        const int err = errno;
        ::close(fd);
        throw file_error("Cannot open", path, err);
    }
    // Streaming reads a Block at a time, down to a few hundred bytes: one
    // larger buffer turns a burst of them into a single system call. The C
    // library ignores the size unless it is given the buffer too.
    stdio_buffer_ = std::make_unique<char[]>(kReadBuffer);
    // setvbuf must come before any other operation on the stream, so it precedes the fseeko below.
    std::setvbuf(file_.get(), stdio_buffer_.get(), _IOFBF, kReadBuffer);
    struct stat st {};
    if (::fstat(::fileno(file_.get()), &st) != 0) throw file_error("Cannot read", path, errno);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // A header at or past the end leaves remaining_ and data_bytes_ at 0, so the first read
    // returns 0 and sets at_end_.
    if (header_length < size) {
        // fseeko takes an off_t, so larger lengths are refused rather than truncated.
        if (header_length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
            ::fseeko(file_.get(), static_cast<off_t>(header_length), SEEK_SET) != 0) {
            throw file_error("Cannot skip the header of", path, errno);
        }
        remaining_ = size - header_length;
        data_start_ = header_length;
        data_bytes_ = remaining_;
    }
}

// Clamps to whole frames: with 1000 data bytes and 6-byte frames, seek(200) lands on frame 166 at
// byte 996, leaving 4 bytes of a partial frame for the next read to judge.
void FrameReader::seek(std::uint64_t frame) {
    const std::uint64_t whole = data_bytes_ / frame_bytes_;
    frame = std::min(frame, whole);
    const std::uint64_t offset = data_start_ + frame * frame_bytes_;
    // With no data there is nothing to reposition; position_ and at_end_ stay as they were.
    if (data_bytes_ == 0) return;
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
        ::fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) != 0) {
        throw file_error("Cannot seek in", path_, errno);
    }
    remaining_ = data_bytes_ - frame * frame_bytes_;
    position_ = frame;
    at_end_ = false;
}

// Mirrors the FirstPair rule of partial_frame_kept: 16-bit stereo needs 3 bytes (two of the first
// sample and one of the second), mono needs 1.
bool FrameReader::next_frame_has_data() const {
    if (at_end_) return false;
    const std::uint64_t needed =
        channels_ >= 2 ? static_cast<std::uint64_t>(decoder_.bytes()) + 1 : 1;
    return remaining_ >= needed;
}

// Sample k has a byte when bytes > k * b. AllPairs on 6 channels of 24-bit tests sample 5, so 16
// of the frame's 18 bytes are needed; on 5 channels it tests sample 3.
bool FrameReader::partial_frame_kept(std::size_t bytes, FrameCheck check) const {
    const auto b = static_cast<std::size_t>(decoder_.bytes());
    // The sample with index k has a byte when bytes > k * b.
    std::size_t last_tested = channels_ >= 2 ? 1 : 0;
    if (check == FrameCheck::AllPairs && channels_ >= 2) {
        // Pairs (1,2), (3,4), (5,6): the second sample of the last full pair.
        last_tested = std::min<std::size_t>(channels_, 6) / 2 * 2 - 1;
    }
    return bytes > last_tested * b;
}

void FrameReader::decode_cut_short(const unsigned char* p, std::size_t bytes, double volume,
                                   double* out) const {
    // Each sample from what is left of it.
    const auto b = static_cast<std::size_t>(decoder_.bytes());
    // With 2-byte samples and 3 bytes left, channel 0 gets 2 bytes, channel 1 gets 1, and every
    // later channel gets 0.
    for (std::size_t c = 0; c < channels_; ++c) {
        const std::size_t start = c * b;
        const std::size_t have = bytes > start ? std::min(b, bytes - start) : 0;
        out[c] = decode_sample(p + start, static_cast<int>(have), decoder_.half(), volume);
    }
}

std::size_t FrameReader::read_into(double* dst, std::size_t max_frames, double volume,
                                   FrameCheck check) {
    if (at_end_ || max_frames == 0) return 0;
    std::size_t want = max_frames * frame_bytes_;
    if (remaining_ < want) want = static_cast<std::size_t>(remaining_);
    // The buffer only grows, so steady Block sizes stop allocating after the first read.
    if (buffer_.size() < want) buffer_.resize(want);
    const std::size_t got = want == 0 ? 0 : std::fread(buffer_.data(), 1, want, file_.get());
    // A short read without a stream error is taken as the end of the data, so remaining_ drops to
    // 0.
    if (got < want && std::ferror(file_.get())) throw file_error("Cannot read", path_, errno);
    remaining_ = got < want ? 0 : remaining_ - got;

    std::size_t frames = got / frame_bytes_;
    position_ += frames;
    decoder_.decode(buffer_.data(), frames * channels_, volume, dst);
    const std::size_t tail = got - frames * frame_bytes_;
    // Example: four 4-byte frames asked for with 10 bytes left gives 2 frames and a 2-byte tail,
    // which FirstPair drops (2 > 2 is false); a 3-byte tail would be kept as a third frame.
    if (frames < max_frames) {
        at_end_ = true;
        if (tail > 0 && partial_frame_kept(tail, check)) {
            decode_cut_short(buffer_.data() + frames * frame_bytes_, tail, volume,
                             dst + frames * channels_);
            ++frames;
            ++position_;
        }
    } else if (remaining_ == 0) {
        at_end_ = true;  // the data ends exactly at a Block boundary
    }
    return frames;
}

// Same bookkeeping as read_into, but without decoding, and always with the FirstPair rule; only
// the kept partial frame is decoded, into `last`.
std::size_t FrameReader::read_raw(unsigned char* dst, std::size_t max_frames, double volume,
                                  double* last, bool& last_decoded) {
    last_decoded = false;
    if (at_end_ || max_frames == 0) return 0;
    std::size_t want = max_frames * frame_bytes_;
    if (remaining_ < want) want = static_cast<std::size_t>(remaining_);
    const std::size_t got = want == 0 ? 0 : std::fread(dst, 1, want, file_.get());
    if (got < want && std::ferror(file_.get())) throw file_error("Cannot read", path_, errno);
    remaining_ = got < want ? 0 : remaining_ - got;

    std::size_t frames = got / frame_bytes_;
    position_ += frames;
    const std::size_t tail = got - frames * frame_bytes_;
    if (frames < max_frames) {
        at_end_ = true;
        if (tail > 0 && partial_frame_kept(tail, FrameCheck::FirstPair)) {
            decode_cut_short(dst + frames * frame_bytes_, tail, volume, last);
            last_decoded = true;
            ++frames;
            ++position_;
        }
    } else if (remaining_ == 0) {
        at_end_ = true;
    }
    return frames;
}

std::size_t FrameReader::read_block(Block& block, std::size_t frames, double volume,
                                    FrameCheck check) {
    block.resize(frames, channels_);
    // Taken before reading, so it names the frame that the first row holds.
    block.first = static_cast<std::int64_t>(position_);
    const std::size_t got = read_into(block.samples.data(), frames, volume, check);
    std::fill(block.samples.begin() + static_cast<std::ptrdiff_t>(got * channels_),
              block.samples.end(), 0.0);
    return got;
}

}  // namespace qz
