#pragma once
// The one reading of a .qolm header (layout and reading rules: qolm_layout.h),
// shared by the Player and the command-line tool: every field, every tag
// record in file order, where and why the reading stopped, and a list of
// everything that does not match the layout. It prints nothing and changes no
// application state; the Player shows its result (qolm_reader.h), the tool
// builds `info`, `verify` and `export` on it.
//
// One read per field, as the Player reads: the magic and the end marker are
// compared, never required; every other field needs all its bytes, and the
// first one cut short by the end of the data, or a read error anywhere, ends
// the reading. On top of that it checks what the Player lets pass: the
// markers, the reserved bytes, where the header really ends, and, when the
// file's size is known, the data size field and whole frames.

#include <cstdint>
#include <optional>
#include <span>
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

// The reads of the header, in file order. The reserved bytes and the tag
// section marker are one read: the Player checks neither, and names a file
// that ends there after the marker.
enum class HeaderField {
    Magic,
    FormatMarker,
    HeaderLength,
    ChannelCount,
    BitDepth,
    SampleRate,
    DataSize,
    TagSection,  // the reserved bytes and the tag section marker
    TagCount,
    TagId,
    TagValueLength,
    TagValue,
    EndMarker,
};

enum class StopCause {
    EndOfData,  // the data ends inside a field that needs all its bytes
    ReadError,  // the source failed
    NotUtf8,    // a tag value is not UTF-8: it ends the tags, not the reading
};

// Where and why a reading stopped before its end.
struct HeaderStop {
    StopCause cause = StopCause::EndOfData;
    HeaderField field = HeaderField::Magic;
    std::uint64_t offset = 0;         // of the field's first byte
    std::size_t wanted = 0;           // bytes the field takes
    std::size_t found = 0;            // bytes there were (EndOfData)
    unsigned tag = 0;                 // 1-based record number, in the tag records
    std::uint64_t record_offset = 0;  // of that record's first byte
    std::string error;                // the source's reason (ReadError)
};

// The reason as one line of plain text, e.g. "the file ends inside the
// header: 3 bytes of the channel count expected at byte 12, 2 found".
std::string describe(const HeaderStop& stop);

// One read from the source: the bytes it got, fewer only at the end of the
// data, or the source's reason when it failed.
struct SourceRead {
    std::string bytes;
    std::optional<std::string> error;
};

struct QolmTagRecord {
    std::string id;     // the 4 raw bytes
    std::string value;  // the raw value bytes
    bool utf8 = true;
    std::uint64_t offset = 0;  // of the record's first byte
    // The record ends after the tag area (header length minus the end
    // marker): it was read from the end marker or the frames.
    bool past_header = false;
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
    bool tags_read = false;  // the tag records were read (the Player reads them too)
    // Every complete record read, in file order: as many as the tag count
    // announces and the data holds, also past the header.
    std::vector<QolmTagRecord> tags;
    std::optional<std::string> end_marker;      // the 4 bytes where "leaf" belongs
    std::optional<std::uint64_t> header_end;    // offset just past the end marker
    std::optional<std::uint64_t> file_size;     // when known
    std::optional<std::uint64_t> sample_bytes;  // file size - header length
    std::vector<HeaderIssue> problems;

    // Where the reading ended early: a field cut short by the end of the data,
    // or a read error. Nothing after it was read.
    std::optional<HeaderStop> stop;
    // What ends the tags for a reader that stops at the first record it cannot
    // decode, as the Player does: a record cut short, a value that is not
    // UTF-8, or a read error in a record or in the end marker. (The records
    // after a value that is not UTF-8 are still read and listed.)
    std::optional<HeaderStop> tags_stop;
    // The end marker as that reader finds it: the 4 bytes after the last
    // record or, when the tags stopped, the 4 bytes from where they stopped.
    SourceRead leaf;

    unsigned bytes_per_sample() const { return qolm::bytes_per_sample(bit_depth); }
    // 0 when the bit depth or the channel count makes frames meaningless.
    std::uint64_t frame_bytes() const { return std::uint64_t{channels} * bytes_per_sample(); }
    bool has(HeaderProblem problem) const;
    bool read_failed() const { return stop && stop->cause == StopCause::ReadError; }
    // With a read error the checks are left out: the reason is in `stop`.
    bool consistent() const { return problems.empty() && !read_failed(); }
    // The records inside the header as far as it can be told: up to and
    // including the first one that runs past it.
    std::span<const QolmTagRecord> tags_in_header() const;
};

// Reads a header from `source` (at offset 0). `file_size`, when given, is the
// whole file's size and enables the checks of the sample data's size. Never
// throws for what the data holds; a read error of the source ends the reading
// and is kept in `stop`.
QolmHeader parse_qolm_header(ByteSource& source, std::optional<std::uint64_t> file_size);

// Opens `path` and parses its header with the file's size. Throws
// std::runtime_error with the system's reason when the file cannot be opened
// or read (or is not a regular file).
QolmHeader inspect_qolm_file(const std::string& path);

// Raw bytes made safe to show as one line of plain text: valid UTF-8 is kept,
// control characters and invalid bytes become \xNN escapes, '\\' becomes "\\\\".
std::string printable_bytes(std::string_view bytes);

}  // namespace qz
