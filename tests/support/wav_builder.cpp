/*
 * Writes WAV files byte by byte. build_wav lays out the fmt fields from a WavSpec, then the extra
 * chunks, an optional data head and the sample bytes, and puts all of that inside a RIFF head
 * whose size is counted last. wav_data_offset finds where the samples start by adding up the same
 * layout. test_sample makes a deterministic signal, test_pcm packs it into sample bytes, and
 * decode_wav_samples turns those bytes back into signed values. The rest are file helpers and a
 * scratch directory that is removed on destruction.
 */
#include "support/wav_builder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qz::test {
namespace {

// Writes the low `size` bytes of value, lowest first; any higher bytes are dropped.
void put_le(Bytes& out, std::uint64_t value, unsigned size) {
    for (unsigned i = 0; i < size; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void put_id(Bytes& out, const std::string& id) {
    // Ids always take four bytes: a shorter one is padded with spaces and a longer one is cut.
    for (std::size_t i = 0; i < 4; ++i) out.push_back(i < id.size() ? id[i] : ' ');
}

}  // namespace

Bytes build_wav(const WavSpec& spec) {
    Bytes fmt;
    // Bytes per sample, rounded up: 12 bits take 2, 24 take 3.
    const unsigned bytes_per_sample = (spec.bits + 7) / 8;
    put_le(fmt, spec.fmt_size >= 40 ? 0xFFFE : 1, 2);  // PCM or extensible
    put_le(fmt, spec.channels, 2);
    put_le(fmt, spec.rate, 4);
    // For example, 44100 × 2 channels × 2 bytes gives 176400; doing the product in 64 bits keeps
    // it from overflowing before it is written into four bytes.
    put_le(fmt, std::uint64_t{spec.rate} * spec.channels * bytes_per_sample, 4);
    put_le(fmt, spec.channels * bytes_per_sample, 2);
    put_le(fmt, spec.bits, 2);
    if (spec.fmt_size >= 18) {
        // cbSize counts the bytes that follow it: 0 at 18 and 22 at 40.
        put_le(fmt, spec.fmt_size - 18, 2);  // cbSize
        if (spec.fmt_size >= 40) {
            put_le(fmt, spec.bits, 2);                  // valid bits
            // One bit per channel: 2 channels give 3.
            put_le(fmt, (1u << spec.channels) - 1, 4);  // channel mask
            // KSDATAFORMAT_SUBTYPE_PCM
            const unsigned char guid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                            0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
            fmt.insert(fmt.end(), guid, guid + 16);
        }
    }
    // Every field above is written whatever fmt_size is, so this resize is what makes the chunk
    // match the size written in its head.
    fmt.resize(spec.fmt_size, 0);  // shorter than 16: cut; longer: zero padded

    Bytes body;
    put_id(body, "WAVE");
    put_id(body, "fmt ");
    put_le(body, spec.fmt_size, 4);
    body.insert(body.end(), fmt.begin(), fmt.end());
    // Content is written as given, with no pad byte after an odd size; wav_data_offset counts it
    // the same way.
    for (const auto& [id, content] : spec.extra_chunks) {
        put_id(body, id);
        put_le(body, content.size(), 4);
        body.insert(body.end(), content.begin(), content.end());
    }
    if (spec.data_chunk) {
        put_id(body, "data");
        put_le(body, spec.data.size(), 4);
    }
    // Without a data head, the samples follow the last chunk directly.
    body.insert(body.end(), spec.data.begin(), spec.data.end());

    Bytes file;
    put_id(file, "RIFF");
    // The RIFF size counts everything after its own eight bytes, including "WAVE".
    put_le(file, body.size(), 4);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

std::size_t wav_data_offset(const WavSpec& spec) {
    // 12 bytes for the RIFF head and "WAVE", and 8 for the fmt head; the defaults give 36 + 8 =
    // 44.
    std::size_t offset = 12 + 8 + spec.fmt_size;
    for (const auto& chunk : spec.extra_chunks) offset += 8 + chunk.second.size();
    return offset + (spec.data_chunk ? 8 : 0);
}

std::int32_t test_sample(std::uint64_t frame, unsigned channel, unsigned bits, unsigned seed) {
    // A cheap hash spread over the whole range, with the extremes mixed in.
    std::uint64_t x = frame * 0x9E3779B97F4A7C15ull + (channel + 1) * 0xBF58476D1CE4E5B9ull +
                      seed * 0x94D049BB133111EBull;
    x ^= x >> 31;
    x *= 0xD6E8FEB86659FD93ull;
    x ^= x >> 29;
    const std::int64_t half = std::int64_t{1} << (bits - 1);
    // Frames 0 to 4 of every 61 take fixed values (both extremes, 0, -1 and 1); all other frames
    // take the hash.
    switch (frame % 61) {
        case 0:
            return static_cast<std::int32_t>(-half);
        case 1:
            return static_cast<std::int32_t>(half - 1);
        case 2:
            return 0;
        case 3:
            return -1;
        case 4:
            return 1;
        default:
            // x % (2 * half) lies in 0 to 2^bits - 1; subtracting half gives -32768 to 32767 for
            // 16 bits.
            return static_cast<std::int32_t>(static_cast<std::int64_t>(x % (2 * half)) - half);
    }
}

Bytes test_pcm(std::uint64_t frames, unsigned channels, unsigned bits, unsigned seed) {
    Bytes out;
    const unsigned bps = bits / 8;
    out.reserve(frames * channels * bps);
    for (std::uint64_t f = 0; f < frames; ++f) {
        for (unsigned c = 0; c < channels; ++c) {
            std::int32_t v = test_sample(f, c, bits, seed);
            if (bits == 8) v += 128;  // WAV stores 8-bit samples unsigned
            // The cast keeps the two's-complement pattern, so -1 at 16 bits is written as FF FF.
            put_le(out, static_cast<std::uint32_t>(v), bps);
        }
    }
    return out;
}

std::vector<std::int32_t> decode_wav_samples(const Bytes& data, unsigned bits) {
    const unsigned bps = bits / 8;
    std::vector<std::int32_t> out;
    // A partial sample left at the end is ignored.
    for (std::size_t i = 0; i + bps <= data.size(); i += bps) {
        if (bits == 8) {
            out.push_back(static_cast<std::int32_t>(data[i]) - 128);
            continue;
        }
        std::uint32_t raw = 0;
        // Builds the value from the highest byte down, reading little-endian order.
        for (unsigned b = bps; b-- > 0;) raw = (raw << 8) | data[i + b];
        const std::uint32_t sign = 1u << (bits - 1);
        // Sign-extends the value: 0xFFFF becomes 0x7FFF - 0x8000, which is -1.
        out.push_back(static_cast<std::int32_t>((raw ^ sign) - sign));
    }
    return out;
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Checked after the write, so a failed open and a failed write both throw.
    if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path) {
    struct stat st {};
    // True for any path that stat reaches, directories included.
    return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> names;
    // directory_iterator leaves out "." and "..", and throws when dir cannot be opened.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

ScratchDir::ScratchDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "qolm-test-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a mutable buffer.
    if (!::mkdtemp(templ.data())) throw std::runtime_error("cannot create a scratch directory");
    path_ = templ;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The error_code overload lets a failed removal pass without throwing from the destructor.
    std::filesystem::remove_all(path_, ec);
}

}  // namespace qz::test
