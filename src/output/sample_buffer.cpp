#include "output/sample_buffer.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace qz {
namespace {

#if defined(__linux__)
constexpr std::size_t kHugePage = std::size_t{2} << 20;
#endif

}  // namespace

SampleBuffer::SampleBuffer(std::size_t capacity_frames, std::size_t channels)
    : capacity_frames_(capacity_frames), channels_(channels) {
    if (channels != 0 &&
        capacity_frames > std::numeric_limits<std::size_t>::max() / sizeof(float) / channels) {
        throw std::length_error("A track of this size does not fit in memory");
    }
    const std::size_t bytes = capacity_frames * channels * sizeof(float);
    if (bytes == 0) return;
#if defined(__linux__)
    if (bytes >= kHugePage) {
        // One huge page of slack, so the samples can start on a huge-page
        // boundary and every 2 MiB of them can be one page.
        const std::size_t total = bytes + kHugePage;
        void* p =
            // Address space only: memory is committed page by page as frames
            // are written, so a track that turns out shorter than its file
            // claimed takes only what was really read.
            ::mmap(nullptr, total, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        mapping_ = p;
        mapping_bytes_ = total;
        auto start = reinterpret_cast<std::uintptr_t>(p);
        start = (start + kHugePage - 1) & ~(kHugePage - 1);
        data_ = reinterpret_cast<float*>(start);
        // Only a hint: without huge pages the buffer works all the same.
        (void)::madvise(p, total, MADV_HUGEPAGE);
        return;
    }
#endif
    data_ = new float[capacity_frames * channels];  // uninitialised on purpose
}

SampleBuffer::~SampleBuffer() {
#if defined(__linux__)
    if (mapping_) {
        ::munmap(mapping_, mapping_bytes_);
        return;
    }
#endif
    delete[] data_;
}

void SampleBuffer::set_frames(std::size_t frames) {
    if (frames > capacity_frames_) throw std::out_of_range("More frames than the buffer holds");
    frames_ = frames;
}

void SampleBuffer::read(std::size_t first, std::size_t count, float* out) const {
    std::memcpy(out, frame(first), count * channels_ * sizeof(float));
}

}  // namespace qz
