#include "output/packed_track.h"

#include <sys/mman.h>

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

#include "playback/sample_decoding.h"

namespace qz {
namespace {

constexpr std::size_t kPopulateBytes = std::size_t{4} << 20;
#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;  // Linux 5.14 and later
#endif

}  // namespace

PackedTrack::PackedTrack(std::size_t capacity_frames, std::size_t channels, std::uint64_t bitdepth)
    : capacity_frames_(capacity_frames),
      channels_(channels),
      bitdepth_(bitdepth),
      frame_bytes_(channels * static_cast<std::size_t>(bytes_per_sample(bitdepth))) {
    if (channels == 0) throw std::invalid_argument("A track without channels");
    if (capacity_frames > std::numeric_limits<std::size_t>::max() / frame_bytes_) {
        throw std::length_error("A track of this size does not fit in memory");
    }
    volumes_.assign(capacity_frames / kPassFrames + 1, 1.0);
    last_.assign(channels, 0.0f);
    const std::size_t bytes = capacity_frames * frame_bytes_;
    if (bytes == 0) return;
    // Reserved, not committed: pages are taken as the filler writes them.
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<unsigned char*>(p);
    mapping_bytes_ = bytes;
}

PackedTrack::~PackedTrack() {
    if (data_ != nullptr) ::munmap(data_, mapping_bytes_);
}

unsigned char* PackedTrack::room_for(std::size_t frame, std::size_t frames) {
    const std::size_t end = std::min((frame + frames) * frame_bytes_, mapping_bytes_);
    if (end > populated_bytes_) {
        // Not huge pages: on a machine whose memory is fragmented, the kernel
        // compacts memory for each of them and a 20-minute track was
        // measured to take ten times as long to buffer.
        const std::size_t chunks = (end + kPopulateBytes - 1) / kPopulateBytes;
        const std::size_t upto = std::min(mapping_bytes_, chunks * kPopulateBytes);
        // Only a hint: a kernel without it faults the pages in as written.
        (void)::madvise(data_ + populated_bytes_, upto - populated_bytes_, kPopulateWrite);
        populated_bytes_ = upto;
    }
    return bytes_at(frame);
}

void PackedTrack::set_pass_volume(std::size_t frame, double volume) {
    volumes_.at(frame / kPassFrames) = volume;
}

void PackedTrack::publish(std::size_t frames) {
    ready_.store(std::min(frames, capacity_frames_), std::memory_order_release);
}

void PackedTrack::finish(std::size_t frames, const double* last) {
    frames = std::min(frames, capacity_frames_);
    if (last != nullptr && frames > 0) {
        for (std::size_t c = 0; c < channels_; ++c) last_[c] = static_cast<float>(last[c]);
        last_index_ = frames - 1;
        has_last_ = true;
    }
    ready_.store(frames, std::memory_order_release);
    complete_.store(true, std::memory_order_release);
}

std::size_t PackedTrack::frames_expected() const {
    return complete() ? frames_ready() : capacity_frames_;
}

void PackedTrack::read(std::size_t first, std::size_t count, float* out) const {
    // One decoder per call: it keeps no state across calls but the 8-bit
    // table, which costs 256 divisions to build.
    SampleDecoder decoder(bitdepth_);
    constexpr std::size_t kChunk = 512;  // samples decoded at a time, on the stack
    double values[kChunk];
    const std::size_t end = first + count;
    // The cut-short last frame is only known once the track is complete
    // (finish() writes it before saying so), and only then can it be asked for.
    const bool cut_short = complete() && has_last_;
    std::size_t frame = first;
    while (frame < end) {
        if (cut_short && frame == last_index_) {
            std::copy(last_.begin(), last_.end(), out);
            out += channels_;
            ++frame;
            continue;
        }
        // Within one pass (one volume), short of the cut-short last frame.
        std::size_t stop = std::min(end, (frame / kPassFrames + 1) * kPassFrames);
        if (cut_short && frame < last_index_) stop = std::min(stop, last_index_);
        const double volume = volumes_[frame / kPassFrames];
        std::size_t samples = (stop - frame) * channels_;
        const unsigned char* src = data_ + frame * frame_bytes_;
        const auto width = static_cast<std::size_t>(decoder.bytes());
        while (samples > 0) {
            const std::size_t n = std::min(samples, kChunk);
            decoder.decode(src, n, volume, values);
            for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(values[i]);
            src += n * width;
            out += n;
            samples -= n;
        }
        frame = stop;
    }
}

}  // namespace qz
