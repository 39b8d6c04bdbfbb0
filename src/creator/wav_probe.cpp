#include "creator/wav_probe.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "base/console.h"
#include "base/context.h"

namespace qz {
namespace {

// Sequential reads over a ByteSource in large blocks, so that the marker scan
// through a long file costs a memory loop rather than one call per byte.
class BlockReader {
  public:
    explicit BlockReader(ByteSource& source) : source_(source), block_(64 * 1024) {}

    // Next byte, or -1 at the end of the data.
    int next() {
        if (pos_ == len_ && !refill()) return -1;
        ++offset_;
        return block_[pos_++];
    }

    // Reads `n` bytes; those beyond the end of the data read as zeros.
    // Returns how many were really there.
    std::size_t read(unsigned char* out, std::size_t n) {
        std::size_t got = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const int b = next();
            out[i] = b < 0 ? 0 : static_cast<unsigned char>(b);
            if (b >= 0) ++got;
        }
        return got;
    }

    // Goes to `offset` from the start of the data; false when the source
    // cannot be repositioned.
    bool seek(std::uint64_t offset) {
        // Within the block in hand (a walk over small chunks): no new read.
        const std::uint64_t block_start = offset_ - pos_;
        if (offset >= block_start && offset < block_start + len_) {
            pos_ = static_cast<std::size_t>(offset - block_start);
            offset_ = offset;
            return true;
        }
        if (!source_.seek(static_cast<std::size_t>(offset))) return false;
        pos_ = len_ = 0;
        eof_ = false;
        offset_ = offset;
        return true;
    }

    std::uint64_t offset() const { return offset_; }

    std::uint64_t read_le(std::size_t n) {
        unsigned char bytes[4] = {};
        read(bytes, n);
        std::uint64_t v = 0;
        for (std::size_t i = n; i-- > 0;) v = (v << 8) | bytes[i];
        return v;
    }

    void skip(std::uint64_t n) {
        while (n > 0) {
            if (pos_ == len_ && !refill()) return;
            const std::uint64_t step = std::min<std::uint64_t>(n, len_ - pos_);
            pos_ += step;
            offset_ += step;
            n -= step;
        }
    }

    // Scans for "data" one byte at a time. A byte that fails its test ends the
    // attempt and is not tried again as a new 'd'. Returns the offset just
    // past the marker, or -1 when the data ends first.
    std::int64_t find_data_marker() {
        static constexpr char kWanted[4] = {'d', 'a', 't', 'a'};
        int matched = 0;
        for (;;) {
            if (pos_ == len_ && !refill()) return -1;
            const unsigned char* p = block_.data() + pos_;
            const std::size_t n = len_ - pos_;
            for (std::size_t i = 0; i < n; ++i) {
                if (p[i] == static_cast<unsigned char>(kWanted[matched])) {
                    if (++matched == 4) {
                        pos_ += i + 1;
                        offset_ += i + 1;
                        return static_cast<std::int64_t>(offset_);
                    }
                } else {
                    matched = 0;
                }
            }
            pos_ += n;
            offset_ += n;
        }
    }

  private:
    bool refill() {
        if (eof_) return false;
        len_ = source_.read(block_.data(), block_.size());
        pos_ = 0;
        if (len_ == 0) eof_ = true;
        return len_ > 0;
    }

    ByteSource& source_;
    std::vector<unsigned char> block_;
    std::size_t pos_ = 0, len_ = 0;
    std::uint64_t offset_ = 0;
    bool eof_ = false;
};

constexpr std::size_t kFmtBaseSize = 16;
constexpr std::int64_t kCanonicalHeader = 44;
constexpr std::uint64_t kFirstChunk = 12;  // the fmt chunk of a canonical file
constexpr std::uint64_t kChunkHead = 8;    // id and size

std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Chunk ids are four printable ASCII characters; anything else means the walk
// has landed inside data.
bool plausible_id(const unsigned char* id) {
    for (int i = 0; i < 4; ++i) {
        if (id[i] < 0x20 || id[i] > 0x7E) return false;
    }
    return true;
}

struct DataChunk {
    std::uint64_t body = 0;  // offset of the first sample
    std::uint32_t size = 0;
};

// Walks the chunks that follow the fmt chunk at offset 12 to the data chunk.
// None when they do not add up: a chunk head cut by the end of the file, an
// id that is not text, or no data chunk before the end.
std::optional<DataChunk> walk_to_data(BlockReader& in, std::uint32_t fmt_size) {
    std::uint64_t pos = kFirstChunk + kChunkHead + fmt_size + (fmt_size & 1u);
    for (;;) {
        if (!in.seek(pos)) return std::nullopt;
        unsigned char head[kChunkHead];
        if (in.read(head, sizeof head) < sizeof head || !plausible_id(head)) return std::nullopt;
        const std::uint32_t size = le32(head + 4);
        if (std::memcmp(head, "data", 4) == 0) return DataChunk{pos + kChunkHead, size};
        pos += kChunkHead + size + (size & 1u);
    }
}

// The bytes of samples the data chunk's size field vouches for, or none when
// it cannot be trusted and the samples run to the end of the file.
void judge_data_size(WavHeaderInfo& info, std::optional<std::uint64_t> file_size) {
    if (!info.data_size_field || !file_size) return;
    const std::uint64_t declared = *info.data_size_field;
    const auto start = static_cast<std::uint64_t>(info.header_length);
    const std::uint64_t present = *file_size > start ? *file_size - start : 0;
    if (declared == 0xFFFFFFFFu || (declared == 0 && present > 0)) return;  // never filled in
    if (declared > present) {
        info.notes.push_back("The data chunk announces " + std::to_string(declared) +
                             " bytes, the file holds " + std::to_string(present) +
                             " after its header; converting what is there");
        return;
    }
    info.data_bytes = declared;
}

bool supported_channels(unsigned channels) {
    return channels == 1 || channels == 2 || channels == 4 || channels == 6;
}

void report_unreadable(AppContext& ctx, const std::string& path, const std::string& reason) {
    console_line("Could not read the wav file " + path);
    console_line(reason);
    ctx.ui->show_message("Error", "Could not read the wav file:\n" + path + "\n" + reason);
}

}  // namespace

WavHeaderInfo probe_wav_header(ByteSource& source, std::optional<std::uint64_t> file_size) {
    BlockReader in(source);
    WavHeaderInfo info;
    unsigned char id[4];
    unsigned char wave[4];

    in.read(id, 4);  // "RIFF"
    in.skip(4);      // RIFF size, not used
    in.read(wave, 4);
    info.riff_ok = std::memcmp(id, "RIFF", 4) == 0 && std::memcmp(wave, "WAVE", 4) == 0;
    in.read(id, 4);
    info.fmt_marker_ok = std::memcmp(id, "fmt ", 4) == 0;
    info.fmt_size = static_cast<std::uint32_t>(in.read_le(4));
    const std::int64_t extra = static_cast<std::int64_t>(info.fmt_size) - kFmtBaseSize;
    in.skip(2);  // format code, not checked
    info.channels = static_cast<std::uint16_t>(in.read_le(2));
    info.sample_rate = static_cast<std::uint32_t>(in.read_le(4));
    in.skip(4);  // byte rate
    in.skip(2);  // block align
    info.bit_depth = static_cast<std::uint16_t>(in.read_le(2));

    info.header_length = kCanonicalHeader + extra;
    if (extra < 0) return info;  // the fmt chunk overlaps the fields above
    in.skip(static_cast<std::uint64_t>(extra));

    unsigned char size_field[4];
    in.read(id, 4);
    if (std::memcmp(id, "data", 4) == 0) {
        info.data_marker = WavHeaderInfo::DataMarker::Direct;
        if (in.read(size_field, 4) == 4) info.data_size_field = le32(size_field);
        judge_data_size(info, file_size);
        return info;
    }
    const std::uint64_t scan_from = in.offset();
    if (info.riff_ok && info.fmt_marker_ok) {
        if (const std::optional<DataChunk> chunk = walk_to_data(in, info.fmt_size)) {
            info.data_marker = WavHeaderInfo::DataMarker::Walked;
            info.header_length = static_cast<std::int64_t>(chunk->body);
            info.data_size_field = chunk->size;
            judge_data_size(info, file_size);
            return info;
        }
    }
    if (!in.seek(scan_from)) return info;
    const std::int64_t past_marker = in.find_data_marker();
    if (past_marker >= 0) {
        // The samples start after the 4-byte size field that follows "data".
        info.header_length = past_marker + 4;
        info.data_marker = WavHeaderInfo::DataMarker::Scanned;
        if (in.read(size_field, 4) == 4) info.data_size_field = le32(size_field);
        info.notes.push_back(
            "The chunks of this wav file do not add up; the samples are taken from the first "
            "\"data\" found by a byte scan, which may lie inside another chunk");
        judge_data_size(info, file_size);
    }
    return info;
}

WavHeaderInfo probe_wav_file(const std::string& path) {
    FileByteSource source(path);
    return probe_wav_header(source, source.size());
}

std::string wav_summary(const std::string& base_name, unsigned channels, std::uint64_t rate,
                        std::uint64_t depth, std::uint64_t header_length) {
    return "Selected wav file:\n" + base_name + "\nNumber of Chan: " + std::to_string(channels) +
           "\n" + std::to_string(rate) + ", " + std::to_string(depth) +
           "bits\nHeader length: " + std::to_string(header_length) + "\n";
}

void wavchoose(AppContext& ctx, int chooser) {
    if (chooser < 1 || chooser > 3) return;
    const std::size_t slot = static_cast<std::size_t>(chooser - 1);
    static const char* const kLabels[3] = {"labelwav11", "labelwav22", "labelwav32"};

    FileDialogRequest request;
    request.title = "Open file";
    {
        std::lock_guard lock(ctx.creator.mutex);
        request.start_dir = ctx.creator.wavdir;
    }
    request.filters = {{"Wav files", "*.wav"}, {"All files", "*"}};
    const std::string path = ctx.ui->ask_open_file(request);
    if (path.empty()) {
        console_line("No file selected");
        return;
    }

    const std::size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    {
        std::lock_guard lock(ctx.creator.mutex);
        ctx.creator.wavdir = dir;
    }

    WavHeaderInfo info;
    try {
        info = probe_wav_file(path);
    } catch (const std::exception& e) {
        report_unreadable(ctx, path, e.what());
        return;
    }

    if (!info.fmt_marker_ok) {
        console_line("Problem with your wave file header. Attempting anyway");
        ctx.ui->show_message("Error", "Problem with your wav file. Attempting anyway");
    }
    console_line("Number of channels: " + std::to_string(info.channels));
    if (!supported_channels(info.channels)) {
        console_line("Cannot import wav with more than 4 channels.");
        return;
    }
    if (info.fmt_size < kFmtBaseSize) {
        // The fmt chunk is too short to hold the fields just read, so the
        // offset of the samples cannot be known.
        const std::string why = "Cannot import wav with a fmt chunk of " +
                                std::to_string(info.fmt_size) +
                                " bytes; it must be at least 16 bytes long.";
        console_line(why);
        ctx.ui->show_message("Error", why);
        return;
    }
    console_line("Sample rate: " + std::to_string(info.sample_rate));
    console_line("Bit depth: " + std::to_string(info.bit_depth));
    for (const std::string& note : info.notes) console_line(note);
    if (info.data_marker == WavHeaderInfo::DataMarker::Scanned ||
        info.data_marker == WavHeaderInfo::DataMarker::Walked) {
        console_line("Header length is: " + std::to_string(info.header_length));
    } else if (info.data_marker == WavHeaderInfo::DataMarker::Missing) {
        ctx.ui->show_message("Alert",
                             "Could not determine the header length of your wav file.\n"
                             "Attempting to read as 44 byte header depending on fmt length");
    }
    const auto header_length = static_cast<std::uint64_t>(info.header_length);
    console_line(std::to_string(header_length) + " byte header detected");

    const auto manual = static_cast<std::uint64_t>(ctx.output.manualheader.load());
    std::uint64_t shown_length = header_length;
    if (manual != 0) {
        shown_length = manual;
        console_line("However, using custom header length of: " + std::to_string(manual));
    }

    {
        std::lock_guard lock(ctx.creator.mutex);
        CreatorState& c = ctx.creator;
        c.filemono[slot] = info.channels == 1;
        c.quadro = info.channels == 4;
        c.hexa = info.channels == 6;
        c.sampleratewav1 = info.sample_rate;
        c.bitdepthwav1 = info.bit_depth;
        c.headsizewav1 = header_length;
    }
    ctx.ui->set_text(kLabels[slot], wav_summary(base, info.channels, info.sample_rate,
                                                info.bit_depth, shown_length));
    {
        std::lock_guard lock(ctx.creator.mutex);
        ctx.creator.filewav[slot] = path;
    }
}

}  // namespace qz
