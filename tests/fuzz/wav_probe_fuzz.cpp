// libFuzzer target: the WAV probe on arbitrary bytes must never crash, hang or
// read out of bounds, whatever the chunk sizes claim, and what it reports must
// hold together. The Creator and `qolm create` both probe through it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "creator/wav_probe.h"
#include "format/byte_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Marker = qz::WavHeaderInfo::DataMarker;
    for (const bool with_size : {true, false}) {
        qz::MemoryByteSource source(data, size);
        const qz::WavHeaderInfo info = qz::probe_wav_header(
            source, with_size ? std::optional<std::uint64_t>(size) : std::nullopt);
        const bool found = info.data_marker != Marker::Missing;
        // The samples of a found data chunk start past the marker and its size
        // field, which may be cut by the end of the file.
        if (found && (info.header_length < 8 ||
                      static_cast<std::uint64_t>(info.header_length) > std::uint64_t{size} + 4)) {
            std::abort();
        }
        // A trusted size never reaches past the end of the file, and needs it known.
        if (info.data_bytes) {
            if (!with_size || !found || !info.data_size_field) std::abort();
            if (static_cast<std::uint64_t>(info.header_length) + *info.data_bytes > size) {
                std::abort();
            }
        }
        // Only the scan says it guessed.
        if (info.data_marker == Marker::Scanned && info.notes.empty()) std::abort();
        for (const std::string& note : info.notes) {
            if (note.empty()) std::abort();
        }
    }
    return 0;
}
