#pragma once
// A structured, silent reading of a .qolm header for tools: every field, every
// tag record in file order, and a list of everything that does not match the
// layout (qolm_layout.h). It prints nothing and changes no application state;
// the command-line tool builds `info`, `verify` and `export` on it.
//
// It follows the player's reading order and rules (tag records only when the
// header length is over 50 and the tag count is not 0; frames start at the
// header length field), and in addition checks what the player lets pass: the
// markers, the reserved bytes, where the header really ends, and, when the
// file's size is known, the data size field and whole frames.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/byte_source.h"
#include "format/qolm_layout.h"

namespace qz {

enum class HeaderProblem {
    Truncated,              // the file ends inside the fixed part of the header
    BadMagic,               // not "qolm"
    BadFormatMarker,        // not "pcmb"
    BadTagsMarker,          // not "tags"
    ReservedNotZero,        // a reserved byte is not 0
    ZeroChannels,           // channel count 0
    UnsupportedBitDepth,    // not 8, 16 or 24
    ZeroSampleRate,         // sample rate 0
    HeaderLengthTooSmall,   // under 50
    TagsWithoutRoom,        // tag records counted, but the header length leaves no room
    TagRecordTruncated,     // the file ends inside a tag record
    TagRecordPastHeader,    // a tag record runs into the end marker or past the header
    TagNotUtf8,             // a tag value that is not UTF-8 (players drop all tags then)
    MissingEndMarker,       // no "leaf" where the tag records end
    HeaderLengthMismatch,   // the header length field is not where the header ends
    FileShorterThanHeader,  // fewer bytes than the header length
    DataSizeMismatch,       // data size field != sample bytes in the file
    PartialFrame,           // sample bytes are not a whole number of frames
};

// A short stable name for scripts ("bad-magic", "partial-frame", ...).
std::string_view problem_code(HeaderProblem problem);

struct HeaderIssue {
    HeaderProblem kind;
    std::string message;  // plain text, without the file name
};

struct QolmTagRecord {
    std::string id;     // the 4 raw bytes
    std::string value;  // the raw value bytes
    bool utf8 = true;
    std::uint64_t offset = 0;  // of the record's first byte
};

struct QolmHeader {
    bool fixed_complete = false;  // all 46 bytes of the fixed part were there
    std::string magic, format_marker, tags_marker;
    std::uint32_t header_length = 0;
    std::uint32_t channels = 0;
    std::uint16_t bit_depth = 0;
    std::uint32_t sample_rate = 0;
    qolm::uint128 data_size = 0;
    bool reserved_zero = true;
    unsigned tag_count = 0;
    bool tags_read = false;  // the tag records were read (players read them too)
    std::vector<QolmTagRecord> tags;
    std::optional<std::string> end_marker;      // the 4 bytes where "leaf" belongs
    std::optional<std::uint64_t> header_end;    // offset just past the end marker
    std::optional<std::uint64_t> file_size;     // when known
    std::optional<std::uint64_t> sample_bytes;  // file size - header length
    std::vector<HeaderIssue> problems;

    unsigned bytes_per_sample() const { return qolm::bytes_per_sample(bit_depth); }
    // 0 when the bit depth or the channel count makes frames meaningless.
    std::uint64_t frame_bytes() const { return std::uint64_t{channels} * bytes_per_sample(); }
    bool has(HeaderProblem problem) const;
    bool consistent() const { return problems.empty(); }
};

// Reads a header from `source` (at offset 0). `file_size`, when given, is the
// whole file's size and enables the checks of the sample data's size. Throws
// only when the source reports a read error.
QolmHeader parse_qolm_header(ByteSource& source, std::optional<std::uint64_t> file_size);

// Opens `path` and parses its header with the file's size. Throws
// std::runtime_error with the system's reason when the file cannot be opened
// or read (or is not a regular file).
QolmHeader inspect_qolm_file(const std::string& path);

// Raw bytes made safe to show as one line of plain text: valid UTF-8 is kept,
// control characters and invalid bytes become \xNN escapes, '\\' becomes "\\\\".
std::string printable_bytes(std::string_view bytes);

}  // namespace qz
