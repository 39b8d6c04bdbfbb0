#pragma once
// Opening a .qolm file for the Player: the header reader fills the open-file
// record, the file-information labels and the window title, and prints what
// it read. Runs on the UI thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "format/byte_source.h"
#include "format/qolm_layout.h"

namespace qz {

struct AppContext;

// Reads a header from `source` into the context (record, labels, title,
// console lines). Any failure other than in the tags prints "Something went
// wrong read1" and the reason, and stops reading there.
void read_qolm_header(AppContext& ctx, ByteSource& source);

// `getqolminfo` in read mode: prints "Opening <path>", then reads the file.
void getqolminfo_read(AppContext& ctx, const std::string& filename);

// The shared failure report of the header reader and the Play dispatch.
void report_read_failure(const std::string& reason);

// True when `bytes` is valid UTF-8 (no overlong forms, no surrogates, nothing
// beyond U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// Number of characters (code points) of valid UTF-8 text.
std::size_t utf8_length(std::string_view text);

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
