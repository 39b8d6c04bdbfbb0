#include "creator/qolm_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

#include "base/console.h"
#include "creator/create_plan.h"
#include "format/atomic_file.h"
#include "format/byte_source.h"
#include "format/qolm_layout.h"
#include "format/regular_file.h"

namespace qz {
namespace {

// Output block: large enough that system calls cost little next to the
// copying, small enough that it and the input blocks (which hold the same
// number of frames) stay in the processor's cache between read and write.
constexpr std::size_t kOutputBlockBytes = 64 * 1024;

std::string errno_text() { return std::strerror(errno); }

// An open file descriptor, closed when dropped.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// Reads until `n` bytes are in or the file ends; returns the count.
std::size_t read_full(int fd, unsigned char* out, std::size_t n, const std::string& path) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, out + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw CreateError("Could not read " + path + ": " + errno_text());
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

// Opens a filled slot's file into `fd`: its size and its header as probed
// now, or why it cannot be read. Only a regular file is opened, and without
// blocking. The copy later reads through the same descriptor, so it reads the
// very file that the plan measured.
InputFile open_input(const std::string& path, Fd& fd) {
    InputFile file;
    try {
        fd = Fd(open_regular_file(path));
        FileByteSource source(fd.get(), path);
        file.size = source.size();
        file.probe = probe_wav_header(source, file.size);
    } catch (const std::exception& e) {
        file.error = e.what();
        return file;
    }
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    return file;
}

// One WAV sample to one .qolm sample: little-endian to big-endian, and 8-bit
// unsigned (silence 128) re-centred to signed (flipping the top bit is the
// same as subtracting 128).
template <unsigned Bps>
inline void put_sample(const unsigned char* s, unsigned char* d) {
    if constexpr (Bps == 1) {
        d[0] = static_cast<unsigned char>(s[0] ^ 0x80);
    } else if constexpr (Bps == 2) {
        d[0] = s[1];
        d[1] = s[0];
    } else {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
    }
}

// Whole frames of one input into its channels of the output frames. A mono
// input (one sample per frame) fills both channels of its pair.
template <unsigned Bps, unsigned Spf>
void convert_frames(const unsigned char* in, std::size_t frames, unsigned char* out,
                    std::size_t out_stride) {
    for (std::size_t f = 0; f < frames; ++f) {
        const unsigned char* s = in + f * (Spf * Bps);
        unsigned char* d = out + f * out_stride;
        if constexpr (Spf == 1) {
            put_sample<Bps>(s, d);
            put_sample<Bps>(s, d + Bps);
        } else if constexpr (Bps == 2 && Spf % 2 == 0) {
            // Two 16-bit samples at a time: swap the bytes within each half.
            for (unsigned c = 0; c < Spf; c += 2) {
                std::uint32_t x;
                std::memcpy(&x, s + c * 2, 4);
                x = ((x & 0x00FF00FFu) << 8) | ((x >> 8) & 0x00FF00FFu);
                std::memcpy(d + c * 2, &x, 4);
            }
        } else {
            for (unsigned c = 0; c < Spf; ++c) put_sample<Bps>(s + c * Bps, d + c * Bps);
        }
    }
}

template <unsigned Bps>
void convert_frames_for(unsigned spf, const unsigned char* in, std::size_t frames,
                        unsigned char* out, std::size_t out_stride) {
    switch (spf) {
        case 1:
            return convert_frames<Bps, 1>(in, frames, out, out_stride);
        case 2:
            return convert_frames<Bps, 2>(in, frames, out, out_stride);
        case 4:
            return convert_frames<Bps, 4>(in, frames, out, out_stride);
        default:
            return convert_frames<Bps, 6>(in, frames, out, out_stride);
    }
}

void convert_whole_frames(SampleConversion conversion, unsigned spf, const unsigned char* in,
                          std::size_t frames, unsigned char* out, std::size_t out_stride) {
    switch (conversion) {
        case SampleConversion::Recentre8:
            return convert_frames_for<1>(spf, in, frames, out, out_stride);
        case SampleConversion::Swap16:
            return convert_frames_for<2>(spf, in, frames, out, out_stride);
        case SampleConversion::Swap24:
            return convert_frames_for<3>(spf, in, frames, out, out_stride);
    }
}

// A sample at the ragged end of an input: `present` of its `bps` bytes were
// there (0 when the input had already ended). No bytes give 0; a cut sample is
// the signed little-endian integer its bytes form.
void put_short_sample(const unsigned char* s, std::size_t present, SampleConversion conversion,
                      unsigned bps, unsigned char* d) {
    std::int32_t value = 0;
    if (present > 0) {
        if (conversion == SampleConversion::Recentre8) {
            value = static_cast<std::int32_t>(s[0]) - 128;
        } else {
            std::uint32_t raw = 0;
            for (std::size_t i = present; i-- > 0;) raw = (raw << 8) | s[i];
            const unsigned bits = static_cast<unsigned>(present) * 8;
            const std::uint32_t sign = 1u << (bits - 1);
            value = static_cast<std::int32_t>((raw ^ sign) - sign);  // sign-extend
        }
    }
    const auto u = static_cast<std::uint32_t>(value);
    for (unsigned i = 0; i < bps; ++i) {
        d[i] = static_cast<unsigned char>(u >> (8 * (bps - 1 - i)));
    }
}

// One planned input as the copy reads it, block by block.
struct Source {
    const InputRole* role;
    Fd fd;
    std::size_t frame_bytes;  // its bytes per output frame
    std::uint64_t left;       // of its planned bytes, those not read yet
    std::vector<unsigned char> block{};
    std::size_t got = 0;  // bytes in `block` for the current output block

    // Reads its bytes for `frames` output frames. An input that ends early
    // gives fewer, and none from then on.
    void fill(std::size_t frames) {
        const std::size_t ask =
            static_cast<std::size_t>(std::min<std::uint64_t>(frames * frame_bytes, left));
        got = ask > 0 ? read_full(fd.get(), block.data(), ask, role->path) : 0;
        left = got < ask ? 0 : left - got;
    }
};

// Frames [from, to) of one input, sample by sample, for the frames where its
// block holds fewer bytes than whole frames need.
void convert_ragged_frames(const Source& in, const CreatePlan& plan, std::size_t from,
                           std::size_t to, unsigned char* out, std::size_t out_stride) {
    const unsigned bps = plan.bytes_per_sample;
    const unsigned spf = in.role->samples_per_frame;
    for (std::size_t f = from; f < to; ++f) {
        unsigned char* d = out + f * out_stride;
        for (unsigned c = 0; c < spf; ++c) {
            const std::size_t start = f * in.frame_bytes + std::size_t{c} * bps;
            const std::size_t present =
                in.got > start ? std::min<std::size_t>(bps, in.got - start) : 0;
            const unsigned char* s = in.block.data() + std::min(start, in.block.size() - 1);
            put_short_sample(s, present, plan.conversion, bps, d + std::size_t{c} * bps);
            if (in.role->spread()) put_short_sample(s, present, plan.conversion, bps, d + bps);
        }
    }
}

// The block's first `frames` frames of one input into its channels of the
// output block.
void convert_block(const Source& in, const CreatePlan& plan, std::size_t frames,
                   unsigned char* out_block, std::size_t out_stride) {
    unsigned char* out = out_block + std::size_t{in.role->first_channel} * plan.bytes_per_sample;
    const std::size_t whole = std::min(frames, in.got / in.frame_bytes);
    convert_whole_frames(plan.conversion, in.role->samples_per_frame, in.block.data(), whole, out,
                         out_stride);
    convert_ragged_frames(in, plan, whole, frames, out, out_stride);
}

// Puts each frame's channels in the file's order: channel k takes the
// converted input channel plan.channel_order[k].
void reorder_channels(const CreatePlan& plan, unsigned char* block, std::size_t frames) {
    const std::size_t bps = plan.bytes_per_sample;
    const std::size_t frame_bytes = plan.channels * bps;
    unsigned char frame[6 * 3];
    if (frame_bytes > sizeof frame) return;
    for (std::size_t f = 0; f < frames; ++f) {
        unsigned char* d = block + f * frame_bytes;
        std::memcpy(frame, d, frame_bytes);
        for (std::size_t k = 0; k < plan.channels; ++k) {
            std::memcpy(d + k * bps, frame + plan.channel_order[k] * bps, bps);
        }
    }
}

using LineSink = std::function<void(std::string_view)>;

// Frames, one block at a time: every input's bytes for the block's frames are
// read in one go, converted into the output block, and written out. Returns
// the frames written.
std::uint64_t copy_frames(const CreatePlan& plan, std::vector<Source>& sources, AtomicFile& out,
                          const CreateCallbacks& callbacks, const LineSink& line) {
    const std::size_t out_frame_bytes = std::size_t{plan.channels} * plan.bytes_per_sample;
    const std::size_t block_frames = std::max<std::size_t>(1, kOutputBlockBytes / out_frame_bytes);
    for (Source& in : sources) in.block.resize(block_frames * in.frame_bytes);
    std::vector<unsigned char> out_block(block_frames * out_frame_bytes);
    const unsigned first_spf = plan.inputs.front().samples_per_frame;

    std::uint64_t done = 0;
    while (done < plan.frames) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(block_frames, plan.frames - done));
        for (Source& in : sources) in.fill(want);
        const auto frames = static_cast<std::size_t>(
            frames_written_from(sources.front().got, first_spf, plan.bytes_per_sample));
        for (const Source& in : sources) {
            convert_block(in, plan, frames, out_block.data(), out_frame_bytes);
        }
        if (!plan.channel_order.empty()) reorder_channels(plan, out_block.data(), frames);
        out.write(out_block.data(), frames * out_frame_bytes);
        done += frames;
        if (callbacks.on_progress) callbacks.on_progress(done, plan.frames);
        if (callbacks.cancel && callbacks.cancel->load(std::memory_order_relaxed)) {
            throw CreateCancelled();
        }
        if (frames < want) {
            line(kRanShortLine);
            break;
        }
    }
    return done;
}

// The planned inputs, each placed at its first sample.
std::vector<Source> sources_at_samples(const CreatePlan& plan, std::array<Fd, 3>& fds) {
    std::vector<Source> sources;
    for (const InputRole& role : plan.inputs) {
        Source in{&role, std::move(fds[role.slot]),
                  std::size_t{role.samples_per_frame} * plan.bytes_per_sample, role.read_bytes};
        if (::lseek(in.fd.get(), static_cast<off_t>(role.header), SEEK_SET) < 0) {
            throw CreateError("Could not read " + role.path + ": " + errno_text());
        }
        sources.push_back(std::move(in));
    }
    return sources;
}

CreateResult write_planned(const CreatePlan& plan, std::array<Fd, 3>& fds,
                           const CreateCallbacks& callbacks, const LineSink& line) {
    AtomicFile out(plan.path);
    if (callbacks.on_started) callbacks.on_started();
    out.write(plan.header.data(), plan.header.size());
    std::vector<Source> sources = sources_at_samples(plan, fds);
    const std::uint64_t done = copy_frames(plan, sources, out, callbacks, line);

    // The data size field counts exactly the sample bytes written, even when
    // an input changed size while it was read.
    const std::uint64_t data_bytes = done * plan.channels * plan.bytes_per_sample;
    if (done != plan.frames_written) {
        unsigned char field[qolm::kDataSizeSize];
        qolm::write_be(field, data_bytes, sizeof field);
        out.patch(qolm::kOffsetDataSize, field, sizeof field);
    }
    sources.clear();
    out.commit();
    line(plan.exported_line);

    CreateResult result;
    result.outcome = CreateResult::Outcome::Written;
    result.file_name = plan.file_name;
    result.path = plan.path;
    result.channels = plan.channels;
    result.frames = done;
    result.data_bytes = data_bytes;
    result.header_length = plan.header.size();
    return result;
}

}  // namespace

CreateResult create_qolm(const CreateRequest& request, const CreateCallbacks& callbacks) {
    const LineSink line = [&](std::string_view text) {
        if (callbacks.line) {
            callbacks.line(text);
        } else {
            console_line(text);
        }
    };
    // Opening the inputs first lets the plan weigh their sizes; nothing is
    // printed or created until it is made.
    std::array<Fd, 3> fds;
    std::array<InputFile, 3> files;
    for (std::size_t s = 0; s < request.wav.size(); ++s) {
        if (!request.wav[s].empty()) files[s] = open_input(request.wav[s], fds[s]);
    }
    const CreatePlan plan = plan_create(request, files);
    for (const std::string& text : plan.lines) line(text);
    if (plan.verdict == CreatePlan::Verdict::Refuse) return {};
    if (plan.verdict == CreatePlan::Verdict::Fail) throw CreateError(plan.error);
    try {
        for (const InputRole& role : plan.inputs) {
            refuse_writing_onto(plan.path, fds[role.slot].get(), role.path);
        }
        return write_planned(plan, fds, callbacks, line);
    } catch (const AtomicFileError& e) {
        throw CreateError(e.what());  // the output's own failures, as the callers expect
    }
}

}  // namespace qz
