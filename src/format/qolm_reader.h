#pragma once
// Opening a .qolm file for the Player: the header is parsed (qolm_header.h)
// and shown in the open-file record, the file-information labels and the
// window title, and what was read is printed. Runs on the UI thread.

#include <cstdint>
#include <string>

#include "format/byte_source.h"
#include "format/qolm_layout.h"

namespace qz {

struct AppContext;

// Reads a header from `source` into the context (record, labels, title,
// console lines), field by field as the parser got them. The first field
// that could not be read, or a bit depth, channel count or rate the length
// cannot be computed with, prints "Something went wrong read1" and the
// reason, and ends it there; a failure in the tags falls back to showing the
// file untagged.
void read_qolm_header(AppContext& ctx, ByteSource& source);

// `getqolminfo` in read mode: prints "Opening <path>", then reads the file.
void getqolminfo_read(AppContext& ctx, const std::string& filename);

// The shared failure report of the header reader and the Play dispatch.
void report_read_failure(const std::string& reason);

// Track length text parts for a data size (up to 80 bits), header length,
// bit depth, channel count and rate; throws for a bit depth without a sample
// size or a zero channel count or rate.
struct TrackLength {
    std::string minutes;
    std::string rest;
};
TrackLength track_length(qolm::uint128 data_size, std::uint64_t header_length,
                         std::uint64_t bit_depth, std::uint64_t channels, std::uint64_t rate);

}  // namespace qz
