#pragma once
// The WAV input probe: a walk over a RIFF/WAVE header that learns the channel
// count, sample rate, bit depth and the offset where the samples begin, and
// `wavchoose`, which puts a probed file into one of the Creator's three slots.
//
// The fmt fields are taken from their fixed offsets (12 "fmt ", 16 fmt size,
// 22 channels, 24 rate, 34 bit depth), whatever the file holds there, and a
// short file reads as zeros past its end. The samples start 44 + extra bytes in
// (extra = fmt size - 16) when "data" sits right after the fmt chunk. Else the
// RIFF chunks are walked (id, size, pad byte to an even size) to the data
// chunk, so a "data" that is only text inside another chunk (a title in a
// LIST chunk) is never taken for it. Only when the chunks do not add up is the
// first "data" found by a byte-by-byte scan taken, and a note says so; with no
// "data" anywhere the guess is 44 + extra.
//
// The data chunk's own size field says how many bytes are samples when it fits
// the file: the pad byte and any chunks after the data are not samples. A size
// of 0 or 0xFFFFFFFF with bytes after it (what streaming writers leave) or one
// that runs past the end of the file leaves the samples running to the end.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/byte_source.h"

namespace qz {

struct AppContext;

struct WavHeaderInfo {
    bool fmt_marker_ok = false;  // "fmt " at offset 12
    std::uint32_t fmt_size = 0;
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t bit_depth = 0;
    bool riff_ok = false;  // "RIFF" at 0 and "WAVE" at 8
    // How the header length was found: "data" right after the fmt chunk, by
    // walking the chunks, by the scan (the chunks do not add up), or not at
    // all (then header_length is the 44 + extra guess).
    enum class DataMarker { Direct, Walked, Scanned, Missing };
    DataMarker data_marker = DataMarker::Missing;
    // Offset of the first sample. With a fmt size below 16 the walk cannot go
    // on; this then holds the meaningless 44 + extra and data_marker Missing.
    std::int64_t header_length = 0;
    // The data chunk's size field, when "data" was found and the field is there.
    std::optional<std::uint32_t> data_size_field;
    // Bytes of samples from header_length on: the data chunk's size when it
    // fits the file (known only with the file's size); none = to the end of
    // the file.
    std::optional<std::uint64_t> data_bytes;
    // What the user should know about how the samples were found, one
    // console line each.
    std::vector<std::string> notes;
};

// Walks the header from `source` (positioned at offset 0); `file_size` is the
// whole file's size when known. Throws only when the source reports a read
// error.
WavHeaderInfo probe_wav_header(ByteSource& source,
                               std::optional<std::uint64_t> file_size = std::nullopt);

// Opens `path` (a regular file only) and probes it with its size. Throws
// NotRegularFile (format/regular_file.h) or std::runtime_error with the reason.
WavHeaderInfo probe_wav_file(const std::string& path);

// `wavchoose`: asks for a WAV file for slot `chooser` (1, 2 or 3), probes it
// and fills the slot, the shared format values and the slot's summary label.
// Runs on a worker; dialogs and boxes go through the UI bridge.
void wavchoose(AppContext& ctx, int chooser);

// The slot's summary label text.
std::string wav_summary(const std::string& base_name, unsigned channels, std::uint64_t rate,
                        std::uint64_t depth, std::uint64_t header_length);

}  // namespace qz
