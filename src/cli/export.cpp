// qolm export: a .qolm file back to a WAV file, sample for sample.
//
// The frames are taken as the player takes them: from the header length to
// the end of the file. 2 channels (and 1) give a plain PCM WAV; other counts
// give WAVE_FORMAT_EXTENSIBLE, with the speaker mask of the file's pairs
// (format/qolm_channels.h): 4 is FL FR BL BR, 6 is FL FR BL BR SL SR; other
// counts have no positions.
// Samples go from signed big-endian to little-endian; 8-bit samples become
// unsigned again (silence 128), as WAV stores them.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/console.h"
#include "cli/cli_common.h"
#include "cli/commands.h"
#include "format/atomic_file.h"
#include "format/qolm_channels.h"
#include "format/qolm_header.h"
#include "format/regular_file.h"

namespace qz::cli {
namespace {

constexpr const char* kHelp =
    "Usage: qolm export IN.qolm -o OUT.wav\n"
    "\n"
    "Writes the audio of IN.qolm to OUT.wav, bit for bit: plain PCM for 1 and\n"
    "2 channels, WAVE_FORMAT_EXTENSIBLE for 4 channels (front and rear pairs:\n"
    "FL FR BL BR) and 6 channels (front, rear and side pairs: FL FR BL BR SL SR).\n"
    "OUT.wav is replaced only once it is complete.\n"
    "\n"
    "Options:\n"
    "  -o, --output OUT.wav  the WAV file to write (required)\n"
    "  -h, --help            show this help\n"
    "\n"
    "Exit status: 0 when OUT.wav was written, 1 when IN.qolm was refused or\n"
    "the output could not be written, 2 on wrong usage.";

// Small enough that a block stays in the processor's cache between the read,
// the conversion and the write.
constexpr std::size_t kBlockBytes = 64 * 1024;

// KSDATAFORMAT_SUBTYPE_PCM as it is stored.
constexpr unsigned char kPcmGuid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                        0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

void put_le(std::vector<unsigned char>& out, std::uint64_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void put_id(std::vector<unsigned char>& out, std::string_view id) {
    out.insert(out.end(), id.begin(), id.end());
}

std::vector<unsigned char> wav_header(const QolmHeader& h, std::uint64_t data_bytes) {
    const bool extensible = h.channels > 2;
    const std::uint32_t fmt_size = extensible ? 40 : 16;
    const std::uint64_t block_align = h.frame_bytes();
    const std::uint64_t pad = data_bytes % 2;
    std::vector<unsigned char> out;
    put_id(out, "RIFF");
    put_le(out, 4 + (8 + fmt_size) + (8 + data_bytes + pad), 4);
    put_id(out, "WAVE");
    put_id(out, "fmt ");
    put_le(out, fmt_size, 4);
    put_le(out, extensible ? 0xFFFE : 1, 2);
    put_le(out, h.channels, 2);
    put_le(out, h.sample_rate, 4);
    put_le(out, std::uint64_t{h.sample_rate} * block_align, 4);
    put_le(out, block_align, 2);
    put_le(out, h.bit_depth, 2);
    if (extensible) {
        put_le(out, 22, 2);           // size of the extension
        put_le(out, h.bit_depth, 2);  // valid bits per sample
        put_le(out, qolm::channel_mask(h.channels), 4);
        out.insert(out.end(), std::begin(kPcmGuid), std::end(kPcmGuid));
    }
    put_id(out, "data");
    put_le(out, data_bytes, 4);
    return out;
}

// Big-endian signed samples to WAV order, in place. Four 24-bit samples are
// turned at a time through a 12-byte copy, which the compiler keeps in
// registers: that is markedly faster than swapping byte pairs one by one.
void to_wav_samples(unsigned char* p, std::size_t n, unsigned bps) {
    if (bps == 1) {
        for (std::size_t i = 0; i < n; ++i) p[i] ^= 0x80;
    } else if (bps == 2) {
        for (std::size_t i = 0; i + 1 < n; i += 2) std::swap(p[i], p[i + 1]);
    } else {
        std::size_t i = 0;
        for (; i + 12 <= n; i += 12) {
            unsigned char t[12];
            std::memcpy(t, p + i, 12);
            const unsigned char o[12] = {t[2], t[1], t[0], t[5],  t[4],  t[3],
                                         t[8], t[7], t[6], t[11], t[10], t[9]};
            std::memcpy(p + i, o, 12);
        }
        for (; i + 2 < n; i += 3) std::swap(p[i], p[i + 2]);
    }
}

// Refusals: files whose samples cannot be told apart, or that WAV cannot hold.
void check_exportable(const std::string& in, const QolmHeader& h) {
    auto refuse = [&](const std::string& why) { throw Failure(in + ": " + why); };
    for (HeaderProblem kind :
         {HeaderProblem::Truncated, HeaderProblem::BadMagic, HeaderProblem::ZeroChannels,
          HeaderProblem::UnsupportedBitDepth, HeaderProblem::ZeroSampleRate,
          HeaderProblem::FileShorterThanHeader}) {
        for (const HeaderIssue& issue : h.problems) {
            if (issue.kind == kind) refuse(issue.message + "; not exported");
        }
    }
    if (h.frame_bytes() > 0xFFFF) {
        refuse(std::to_string(h.channels) + " channels of " + std::to_string(h.bit_depth) +
               " bits do not fit in a WAV file (at most 65535 bytes per frame)");
    }
    if (std::uint64_t{h.sample_rate} * h.frame_bytes() > 0xFFFFFFFFu) {
        refuse("a sample rate of " + std::to_string(h.sample_rate) + " Hz with " +
               std::to_string(h.channels) + " channels is too fast for a WAV header");
    }
}

}  // namespace

int run_export(const std::vector<std::string>& args) {
    return run_guarded("export", [&] {
        const ParsedArgs parsed = parse_args(args, {{"output", 'o', true}, {"help", 'h', false}});
        if (parsed.has("help")) {
            console_line(kHelp);
            return kExitOk;
        }
        if (parsed.positional.empty()) throw UsageError("no input file given");
        if (parsed.positional.size() > 1) throw UsageError("exactly one input file, please");
        const std::string* out_path = parsed.value("output");
        if (!out_path || out_path->empty()) throw UsageError("no output file given (-o OUT.wav)");
        const std::string& in = parsed.positional.front();

        const QolmHeader h = inspect_qolm_file(in);
        check_exportable(in, h);
        const std::uint64_t frame = h.frame_bytes();
        const std::uint64_t frames = *h.sample_bytes / frame;
        const std::uint64_t data_bytes = frames * frame;
        if (data_bytes + 8 + 40 + 12 + 1 > 0xFFFFFFFFu) {
            throw Failure(in + ": " + std::to_string(data_bytes) +
                          " bytes of samples are more than a WAV file can hold (4 GiB)");
        }
        // What the file holds is exported; say where that differs from the header.
        for (const HeaderIssue& issue : h.problems) {
            std::string note = issue.message;
            if (issue.kind == HeaderProblem::PartialFrame) note += "; the cut frame is left out";
            if (issue.kind == HeaderProblem::DataSizeMismatch) {
                note += "; exporting the " + std::to_string(frames) + " whole frames in the file";
            }
            warning_line("export", in + ": " + note);
        }

        const int fd = open_regular_file(in);
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
#ifdef POSIX_FADV_SEQUENTIAL
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
        if (::lseek(fd, static_cast<off_t>(h.header_length), SEEK_SET) < 0) {
            throw Failure("cannot read '" + in + "': " + std::strerror(errno));
        }

        refuse_writing_onto(*out_path, fd, in);
        AtomicFile out(*out_path);
        const std::vector<unsigned char> header = wav_header(h, data_bytes);
        out.write(header.data(), header.size());

        const std::size_t block = std::max<std::size_t>(1, kBlockBytes / frame) * frame;
        std::vector<unsigned char> buf(block);
        ProgressBar progress("exporting");
        std::uint64_t done = 0;
        while (done < data_bytes) {
            check_interrupted();
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(block, data_bytes - done));
            std::size_t got = 0;
            while (got < want) {
                const ssize_t r = ::read(fd, buf.data() + got, want - got);
                if (r < 0 && errno == EINTR) {
                    check_interrupted();
                    continue;
                }
                if (r < 0) throw Failure("cannot read '" + in + "': " + std::strerror(errno));
                if (r == 0) {
                    throw Failure(in + ": the file ended after " + std::to_string(done + got) +
                                  " of " + std::to_string(data_bytes) +
                                  " sample bytes; did it change while it was read?");
                }
                got += static_cast<std::size_t>(r);
            }
            to_wav_samples(buf.data(), got, h.bytes_per_sample());
            out.write(buf.data(), got);
            done += got;
            progress.update(done, data_bytes);
        }
        if (data_bytes % 2 != 0) {
            const unsigned char pad = 0;  // chunks are word-aligned in RIFF
            out.write(&pad, 1);
        }
        check_interrupted();
        out.commit();
        progress.finish();
        return kExitOk;
    });
}

}  // namespace qz::cli
