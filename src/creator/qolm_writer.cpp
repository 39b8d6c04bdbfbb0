#include "creator/qolm_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "base/console.h"
#include "format/atomic_file.h"
#include "format/qolm_layout.h"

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

struct Input {
    std::string path;
    Fd fd;
    std::uint64_t size = 0;
    unsigned samples_per_frame = 2;  // samples read per output frame
    std::size_t out_offset = 0;      // byte offset of its first channel in a frame
    bool exhausted = false;
    std::vector<unsigned char> block;
    std::size_t got = 0;  // bytes in `block` for the current output block
};

Input open_input(const std::string& path) {
    Input in;
    in.path = path;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw CreateError("Could not open " + path + ": " + errno_text());
    in.fd = Fd(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw CreateError("Could not read " + path + ": " + errno_text());
    if (!S_ISREG(st.st_mode)) throw CreateError("Could not read " + path + ": not a regular file");
    in.size = static_cast<std::uint64_t>(st.st_size);
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    return in;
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

void convert_whole_frames(unsigned bps, unsigned spf, const unsigned char* in, std::size_t frames,
                          unsigned char* out, std::size_t out_stride) {
    switch (bps) {
        case 1:
            return convert_frames_for<1>(spf, in, frames, out, out_stride);
        case 2:
            return convert_frames_for<2>(spf, in, frames, out, out_stride);
        default:
            return convert_frames_for<3>(spf, in, frames, out, out_stride);
    }
}

// A sample at the ragged end of an input: `present` of its `bps` bytes were
// there (0 when the input had already ended). No bytes give 0; a cut sample is
// the signed little-endian integer its bytes form.
void put_short_sample(const unsigned char* s, std::size_t present, unsigned bps, unsigned char* d) {
    std::int32_t value = 0;
    if (present > 0) {
        if (bps == 1) {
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

// Frames [from, to) of one input, sample by sample, for the frames where its
// block holds fewer bytes than whole frames need.
void convert_ragged_frames(const Input& in, unsigned bps, std::size_t from, std::size_t to,
                           unsigned char* out, std::size_t out_stride) {
    const std::size_t frame_bytes = std::size_t{in.samples_per_frame} * bps;
    for (std::size_t f = from; f < to; ++f) {
        unsigned char* d = out + f * out_stride + in.out_offset;
        for (unsigned c = 0; c < in.samples_per_frame; ++c) {
            const std::size_t start = f * frame_bytes + std::size_t{c} * bps;
            const std::size_t present =
                in.got > start ? std::min<std::size_t>(bps, in.got - start) : 0;
            const unsigned char* s = in.block.data() + std::min(start, in.block.size() - 1);
            put_short_sample(s, present, bps, d + std::size_t{c} * bps);
            if (in.samples_per_frame == 1) put_short_sample(s, present, bps, d + bps);
        }
    }
}

// Frames the first input yields from `bytes` of data. A last, partial frame is
// written when its channel 1 and channel 2 reads both get bytes: always for a
// mono input, and for the others when more than one sample's bytes remain.
std::uint64_t frames_from(std::uint64_t bytes, std::uint64_t frame_bytes, unsigned spf,
                          unsigned bps) {
    const std::uint64_t whole = bytes / frame_bytes;
    const std::uint64_t rest = bytes % frame_bytes;
    const bool partial_written = rest > 0 && (spf == 1 || rest > bps);
    return whole + (partial_written ? 1 : 0);
}

void check_tag(std::string_view what, const std::string& value) {
    if (value.size() > qolm::kMaxTagValueLength) {
        throw CreateError("The " + std::string(what) + " is " + std::to_string(value.size()) +
                          " bytes long; a tag can hold at most 255 bytes.");
    }
}

}  // namespace

std::string trim_trailing_space(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        const char c = text[end - 1];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') break;
        --end;
    }
    return std::string(text.substr(0, end));
}

namespace {

CreateResult write_qolm(const CreateRequest& request, const CreateCallbacks& callbacks) {
    const auto line = [&](std::string_view text) {
        if (callbacks.line) {
            callbacks.line(text);
        } else {
            console_line(text);
        }
    };
    CreateResult result;

    // Tags: written when any value is left after trimming, all five then.
    const TrackTags tags{
        trim_trailing_space(request.tags.track), trim_trailing_space(request.tags.artist),
        trim_trailing_space(request.tags.album), trim_trailing_space(request.tags.tracknum),
        trim_trailing_space(request.tags.year)};
    // File order of the tag records: trck, arti, albm, year, tnum.
    const std::array<const std::string*, 5> tag_values = {&tags.track, &tags.artist, &tags.album,
                                                          &tags.year, &tags.tracknum};
    bool with_tags = false;
    std::uint64_t header_length = qolm::kMinHeaderLength;
    for (const std::string* v : tag_values) with_tags = with_tags || !v->empty();
    if (with_tags) {
        for (const std::string* v : tag_values)
            header_length += qolm::kTagRecordOverhead + v->size();
    }

    const std::uint64_t wav_header =
        request.manualheader != 0 ? request.manualheader : request.headsizewav;
    const std::string qolmname = trim_trailing_space(request.qolmname);
    const std::string dir_prefix = request.customdir.empty() ? "" : request.customdir + "/";

    // Slot compaction: the filled slots in order, except that with slot 1
    // empty and slots 2 and 3 filled, slot 3 comes first.
    std::vector<std::size_t> slots;
    for (std::size_t s = 0; s < 3; ++s) {
        if (!request.wav[s].empty()) slots.push_back(s);
    }
    if (slots.empty()) {
        line("Error. Please select 1 to 3 .wav files to create your .qolm file.");
        line("They should each be the same exact size");
        return result;
    }
    if (slots.size() == 2 && slots[0] == 1 && slots[1] == 2) std::swap(slots[0], slots[1]);

    unsigned channels = 0;
    if (slots.size() == 1) {
        channels = request.quadro ? 4 : request.hexa ? 6 : 2;
    } else if (!request.quadro && !request.hexa) {
        channels = static_cast<unsigned>(slots.size()) * 2;
    } else {
        line("NUMCHAN SETTING ISSUE");
        line(request.quadro
                 ? "Can only convert 4 channel wav into 4 channel .qolm. Not add any more wavs."
                 : "Can only convert 6 channel wav into 6 channel .qolm. Not add any more wavs.");
        return result;
    }
    const std::string n = std::to_string(channels);

    std::string file_name, path;
    if (!request.output_path.empty()) {
        path = request.output_path;
        const std::size_t slash = path.find_last_of('/');
        file_name = slash == std::string::npos ? path : path.substr(slash + 1);
    } else {
        if (qolmname.empty()) {
            line("You did not specify a name for your .qolm file.");
            line("Exporting as untitled." + n + ".qolm.");
            file_name = "untitled." + n + ".qolm";
        } else {
            file_name = qolmname + "." + n + ".qolm";
        }
        path = dir_prefix + file_name;
    }

    // Refusals that need no file: nothing has been created yet.
    const unsigned bps = qolm::bytes_per_sample(request.bitdepth);
    if (bps == 0) {
        throw CreateError("Bit depth " + std::to_string(request.bitdepth) +
                          " is not supported; wav files of 8, 16 or 24 bits can be converted.");
    }
    if (request.samplerate > 0xFFFFFFFFu) {
        throw CreateError("Sample rate " + std::to_string(request.samplerate) + " is too high.");
    }
    check_tag("track name", tags.track);
    check_tag("artist name", tags.artist);
    check_tag("album name", tags.album);
    check_tag("year", tags.year);
    check_tag("track number", tags.tracknum);

    line(path);

    std::vector<Input> inputs;
    for (std::size_t s : slots) {
        inputs.push_back(open_input(request.wav[s]));
        Input& in = inputs.back();
        const std::size_t pair = inputs.size() - 1;
        in.samples_per_frame = request.mono[s] ? 1 : 2;
        in.out_offset = pair * 2 * bps;
    }
    Input& first = inputs.front();
    if (inputs.size() == 1 && channels > 2) first.samples_per_frame = channels;

    if (wav_header >= first.size) {
        throw CreateError("The wav header length (" + std::to_string(wav_header) +
                          " bytes) is not smaller than the first wav file " + first.path + " (" +
                          std::to_string(first.size) + " bytes); there is no audio to convert.");
    }

    const std::uint64_t data_length = first.size - wav_header;
    const std::uint64_t first_frame_bytes = std::uint64_t{first.samples_per_frame} * bps;
    const std::uint64_t frame_count = (data_length + first_frame_bytes - 1) / first_frame_bytes;
    const std::uint64_t planned_frames =
        frames_from(data_length, first_frame_bytes, first.samples_per_frame, bps);
    const std::size_t out_frame_bytes = std::size_t{channels} * bps;

    if (inputs.size() == 2 && inputs[0].size != inputs[1].size) {
        line("Error. Your two stereo wav files are of different lengths. Trying to parse anyway.");
    } else if (inputs.size() == 3 &&
               (inputs[0].size != inputs[1].size || inputs[1].size != inputs[2].size)) {
        line("Error. Your stereo wav files are of different lengths. Trying to parse anyway.");
    }

    AtomicFile out(path);
    if (callbacks.on_started) callbacks.on_started();

    // Header.
    std::vector<unsigned char> header;
    header.reserve(header_length);
    auto put = [&](std::uint64_t value, std::size_t size) {
        const std::size_t at = header.size();
        header.resize(at + size);
        qolm::write_be(header.data() + at, value, size);
    };
    auto put_text = [&](std::string_view text) {
        header.insert(header.end(), text.begin(), text.end());
    };
    put_text(qolm::kMagic);
    put_text(qolm::kFormatMarker);
    put(header_length, qolm::kHeaderLengthSize);
    put(channels, qolm::kChannelCountSize);
    put(request.bitdepth, qolm::kBitDepthSize);
    put(request.samplerate, qolm::kSampleRateSize);
    put(planned_frames * out_frame_bytes, qolm::kDataSizeSize);
    put(0, qolm::kReservedSize);
    put_text(qolm::kTagsMarker);
    put(with_tags ? qolm::kWrittenTagIds.size() : 0, qolm::kTagCountSize);
    if (with_tags) {
        for (std::size_t i = 0; i < tag_values.size(); ++i) {
            put_text(qolm::kWrittenTagIds[i]);
            put(tag_values[i]->size(), qolm::kTagLengthSize);
            put_text(*tag_values[i]);
        }
    }
    put_text(qolm::kEndMarker);
    out.write(header.data(), header.size());

    for (Input& in : inputs) {
        if (::lseek(in.fd.get(), static_cast<off_t>(wav_header), SEEK_SET) < 0) {
            throw CreateError("Could not read " + in.path + ": " + errno_text());
        }
    }

    // Frames, one block at a time: every input's bytes for the block's frames
    // are read in one go, converted into the output block, and written out.
    const std::size_t block_frames = std::max<std::size_t>(1, kOutputBlockBytes / out_frame_bytes);
    for (Input& in : inputs) in.block.resize(block_frames * in.samples_per_frame * bps);
    std::vector<unsigned char> out_block(block_frames * out_frame_bytes);

    std::uint64_t done = 0;
    bool broke = false;
    while (done < frame_count && !broke) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(block_frames, frame_count - done));
        for (Input& in : inputs) {
            const std::size_t bytes = want * in.samples_per_frame * bps;
            in.got = in.exhausted ? 0 : read_full(in.fd.get(), in.block.data(), bytes, in.path);
            if (in.got < bytes) in.exhausted = true;
        }
        const std::size_t frames = static_cast<std::size_t>(
            frames_from(first.got, first_frame_bytes, first.samples_per_frame, bps));
        broke = frames < want;

        for (const Input& in : inputs) {
            const std::size_t frame_bytes = std::size_t{in.samples_per_frame} * bps;
            const std::size_t whole = std::min(frames, in.got / frame_bytes);
            convert_whole_frames(bps, in.samples_per_frame, in.block.data(), whole,
                                 out_block.data() + in.out_offset, out_frame_bytes);
            convert_ragged_frames(in, bps, whole, frames, out_block.data(), out_frame_bytes);
        }
        out.write(out_block.data(), frames * out_frame_bytes);
        done += frames;
        if (callbacks.on_progress) callbacks.on_progress(done, frame_count);
    }
    if (broke) line("Breaking, no more data to read/write (1 createqolm())");

    // The data size field counts exactly the sample bytes written, even when
    // an input changed size while it was read.
    const std::uint64_t data_bytes = done * out_frame_bytes;
    if (done != planned_frames) {
        unsigned char field[qolm::kDataSizeSize];
        qolm::write_be(field, data_bytes, sizeof field);
        out.patch(qolm::kOffsetDataSize, field, sizeof field);
    }
    inputs.clear();
    out.commit();

    line("File exported as " + file_name + " with " + n + " channels");
    result.outcome = CreateResult::Outcome::Written;
    result.file_name = file_name;
    result.path = path;
    result.channels = channels;
    result.frames = done;
    result.data_bytes = data_bytes;
    result.header_length = header_length;
    return result;
}

}  // namespace

CreateResult create_qolm(const CreateRequest& request, const CreateCallbacks& callbacks) {
    try {
        return write_qolm(request, callbacks);
    } catch (const AtomicFileError& e) {
        throw CreateError(e.what());  // the output's own failures, as the callers expect
    }
}

}  // namespace qz
