#pragma once
// The WAV input probe: a walk over a RIFF/WAVE header that learns the channel
// count, sample rate, bit depth and the offset where the samples begin, and
// `wavchoose`, which puts a probed file into one of the Creator's three slots.
//
// The walk takes every field from its fixed offset (12 "fmt ", 16 fmt size,
// 22 channels, 24 rate, 34 bit depth), whatever the file holds there, and
// reads past the end of a short file as zeros. It never looks at sample data
// and ignores the data chunk's own size field: the samples are taken to start
// 44 + extra bytes in (extra = fmt size - 16) when "data" sits right after the
// fmt chunk, else 4 bytes past the first "data" found by a byte-by-byte scan,
// else (no "data" anywhere) at 44 + extra.

#include <cstdint>
#include <string>

#include "format/byte_source.h"

namespace qz {

struct AppContext;

struct WavHeaderInfo {
    bool fmt_marker_ok = false;  // "fmt " at offset 12
    std::uint32_t fmt_size = 0;
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t bit_depth = 0;
    // How the header length was found: "data" right after the fmt chunk,
    // by the scan, or not at all (then header_length is the 44 + extra guess).
    enum class DataMarker { Direct, Scanned, Missing };
    DataMarker data_marker = DataMarker::Missing;
    // Offset of the first sample. With a fmt size below 16 the walk cannot go
    // on; this then holds the meaningless 44 + extra and data_marker Missing.
    std::int64_t header_length = 0;
};

// Walks the header from `source` (positioned at offset 0). Throws only when
// the source reports a read error.
WavHeaderInfo probe_wav_header(ByteSource& source);

// `wavchoose`: asks for a WAV file for slot `chooser` (1, 2 or 3), probes it
// and fills the slot, the shared format values and the slot's summary label.
// Runs on a worker; dialogs and boxes go through the UI bridge.
void wavchoose(AppContext& ctx, int chooser);

// The slot's summary label text.
std::string wav_summary(const std::string& base_name, unsigned channels, std::uint64_t rate,
                        std::uint64_t depth, std::uint64_t header_length);

}  // namespace qz
