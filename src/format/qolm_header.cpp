/*
 * Reads a .qolm header from a ByteSource in stages, then checks it. When a read falls short or
 * fails, the reader records where it stopped (a HeaderStop) instead of throwing. read_fixed_part
 * decodes the fixed fields as far as the bytes reach. read_tag_stage reads the tag records and the
 * end marker, and keeps the bytes the Player takes as its end marker. The check functions then
 * turn what was read into HeaderProblems with messages. parse_qolm_header runs these stages in
 * order, and printable_bytes renders raw bytes for the messages.
 */
#include "format/qolm_header.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "format/utf8.h"

namespace qz {
namespace {

// Raw bytes are shown through printable_bytes, so control bytes in a file never reach the message
// verbatim.
std::string quoted(std::string_view bytes) { return "\"" + printable_bytes(bytes) + "\""; }

std::string num(std::uint64_t v) { return std::to_string(v); }

// Big-endian value of `n` bytes starting at `from`; callers first check that those bytes were
// read.
std::uint64_t be(std::string_view bytes, std::size_t from, std::size_t n) {
    return qolm::read_be(reinterpret_cast<const unsigned char*>(bytes.data()) + from, n);
}

// The reads of the fixed part after the magic, in file order.
struct FixedRead {
    HeaderField field;
    std::size_t size;
};
// Entries must stay in file order: each is read right after the previous one, and a short read
// ends the loop. This is why the offsets used on `fixed` hold. TagSection reads the reserved bytes
// and the tags marker together.
constexpr FixedRead kFixedReads[] = {
    {HeaderField::FormatMarker, qolm::kMarkerSize},
    {HeaderField::HeaderLength, qolm::kHeaderLengthSize},
    {HeaderField::ChannelCount, qolm::kChannelCountSize},
    {HeaderField::BitDepth, qolm::kBitDepthSize},
    {HeaderField::SampleRate, qolm::kSampleRateSize},
    {HeaderField::DataSize, qolm::kDataSizeSize},
    {HeaderField::TagSection, qolm::kReservedSize + qolm::kMarkerSize},
    {HeaderField::TagCount, qolm::kTagCountSize},
};

// Reads from the source and keeps where the reading stopped in the header.
class Reading {
  public:
    Reading(ByteSource& source, QolmHeader& h) : source_(source), h_(h) {}

    // Up to `n` bytes; fewer only at the end of the data. A read error is
    // returned, not thrown: what was read before it still counts.
    SourceRead take(std::size_t n) {
        // The buffer is sized for the full request, then shrunk to what arrived.
        SourceRead r;
        r.bytes.resize(n);
        try {
            const std::size_t got =
                source_.read(reinterpret_cast<unsigned char*>(r.bytes.data()), n);
            r.bytes.resize(got);
        } catch (const std::exception& e) {
            // On an error the partial bytes are dropped, so the stop's `found` is 0.
            r.bytes.clear();
            r.error = e.what();
        }
        return r;
    }

    // True when the read `r` of `field`, which started at `offset`, got all
    // `wanted` bytes; otherwise the reading stops there.
    bool complete(const SourceRead& r, HeaderField field, std::uint64_t offset, std::size_t wanted,
                  unsigned tag = 0, std::uint64_t record_offset = 0) {
        // Any failed read writes its stop into the header, replacing an earlier one. Callers stop
        // reading after the first failure.
        if (!r.error && r.bytes.size() == wanted) return true;
        HeaderStop stop;
        stop.cause = r.error ? StopCause::ReadError : StopCause::EndOfData;
        stop.field = field;
        stop.offset = offset;
        stop.wanted = wanted;
        stop.found = r.bytes.size();
        stop.tag = tag;
        stop.record_offset = record_offset;
        stop.error = r.error.value_or("");
        h_.stop = stop;
        return false;
    }

    std::uint64_t offset() const { return source_.offset(); }

  private:
    ByteSource& source_;
    QolmHeader& h_;
};

// The fixed part, field by field, decoded as far as it was read. True when
// all of it was there.
bool read_fixed_part(Reading& r, QolmHeader& h) {
    const SourceRead magic = r.take(qolm::kMarkerSize);
    if (magic.error) {
        // Only a read error ends reading at the magic. A short magic is kept, and the next read,
        // also short, records the stop.
        r.complete(magic, HeaderField::Magic, 0, qolm::kMarkerSize);
        return false;
    }
    h.magic = magic.bytes;
    std::string fixed = magic.bytes;
    // Breaks at the first short field, so `fixed` holds whole fields only, and the `have` checks
    // below decode just those fields.
    for (const FixedRead& read : kFixedReads) {
        const std::uint64_t at = r.offset();
        const SourceRead part = r.take(read.size);
        if (!r.complete(part, read.field, at, read.size)) break;
        fixed += part.bytes;
    }
    // For example, the header length is decoded only once `fixed` reaches kOffsetHeaderLength plus
    // kHeaderLengthSize bytes.
    const auto have = [&](std::size_t offset, std::size_t size) {
        return fixed.size() >= offset + size;
    };
    if (have(qolm::kMarkerSize, qolm::kMarkerSize)) {
        h.format_marker = fixed.substr(qolm::kMarkerSize, qolm::kMarkerSize);
    }
    if (have(qolm::kOffsetHeaderLength, qolm::kHeaderLengthSize)) {
        h.header_length = static_cast<std::uint32_t>(
            be(fixed, qolm::kOffsetHeaderLength, qolm::kHeaderLengthSize));
    }
    if (have(qolm::kOffsetChannelCount, qolm::kChannelCountSize)) {
        h.channels = static_cast<std::uint32_t>(
            be(fixed, qolm::kOffsetChannelCount, qolm::kChannelCountSize));
    }
    if (have(qolm::kOffsetBitDepth, qolm::kBitDepthSize)) {
        h.bit_depth =
            static_cast<std::uint16_t>(be(fixed, qolm::kOffsetBitDepth, qolm::kBitDepthSize));
    }
    if (have(qolm::kOffsetSampleRate, qolm::kSampleRateSize)) {
        h.sample_rate =
            static_cast<std::uint32_t>(be(fixed, qolm::kOffsetSampleRate, qolm::kSampleRateSize));
    }
    if (have(qolm::kOffsetDataSize, qolm::kDataSizeSize)) {
        // Bytes are shifted in most significant first, the same big-endian order as be().
        for (std::size_t i = 0; i < qolm::kDataSizeSize; ++i) {
            h.data_size =
                (h.data_size << 8) | static_cast<unsigned char>(fixed[qolm::kOffsetDataSize + i]);
        }
    }
    // Without the whole fixed part, the reserved flag, tags marker and tag count stay unset and
    // fixed_complete stays false.
    if (fixed.size() < qolm::kOffsetTagRecords) return false;
    h.fixed_complete = true;
    const std::string_view reserved =
        std::string_view(fixed).substr(qolm::kOffsetReserved, qolm::kReservedSize);
    h.reserved_zero = std::all_of(reserved.begin(), reserved.end(), [](char c) { return c == 0; });
    h.tags_marker = fixed.substr(qolm::kOffsetTagsMarker, qolm::kMarkerSize);
    // The tag count is one byte, so 0 to 255.
    h.tag_count = static_cast<unsigned char>(fixed[qolm::kOffsetTagCount]);
    return true;
}

// The end marker where the tag records end, when the reading got there.
struct EndMarkerRead {
    std::uint64_t offset = 0;
    SourceRead marker;
};

// The tag records, when the header has room for them, and the end marker.
// A record that cannot be decoded ends the tags for the Player, which then
// looks for "leaf" in the next 4 bytes; the reading itself goes on through
// the records that follow, for the checks and the listing.
std::optional<EndMarkerRead> read_tag_stage(Reading& r, QolmHeader& h) {
    // h.leaf is set only once, by the first candidate read below.
    bool leaf_taken = false;
    // The first 4-byte read after the tags stopped is where the Player
    // looks for the end marker.
    const auto after_stop = [&](const SourceRead& read) {
        // Only the first marker-sized read after the tags stopped counts.
        if (h.tags_stop && !leaf_taken) {
            h.leaf = read;
            leaf_taken = true;
        }
    };
    // The first stop is kept. If a NotUtf8 stop already set tags_stop, a later read stop does not
    // replace it.
    const auto stopped = [&] {
        if (!h.tags_stop) h.tags_stop = h.stop;
    };
    // Tags are read only when the header is longer than the minimum and the count is nonzero.
    // Otherwise the loop is skipped and the limit is unused.
    h.tags_read = h.header_length > qolm::kMinHeaderLength && h.tag_count > 0;
    const std::uint64_t records_limit =
        h.tags_read ? h.header_length - qolm::kMarkerSize : std::uint64_t{0};
    for (unsigned i = 1; h.tags_read && i <= h.tag_count; ++i) {
        const std::uint64_t at = r.offset();
        // One field of record i; the reading stops when it is not all there.
        const auto field = [&](HeaderField which, std::size_t n) -> std::optional<std::string> {
            const std::uint64_t field_at = r.offset();
            const SourceRead read = r.take(n);
            // Only the id read, the first read of a record, is offered as the leaf candidate.
            // After a NotUtf8 stop, the next record's id bytes become h.leaf.
            if (which == HeaderField::TagId) after_stop(read);
            if (r.complete(read, which, field_at, n, i, at)) return read.bytes;
            stopped();
            return std::nullopt;
        };
        const std::optional<std::string> id = field(HeaderField::TagId, qolm::kTagIdSize);
        if (!id) break;
        const std::optional<std::string> length =
            field(HeaderField::TagValueLength, qolm::kTagLengthSize);
        if (!length) break;
        // The value length is the first byte of its field, so a value is at most 255 bytes. A
        // length of 0 reads nothing and passes as an empty value.
        const std::size_t size = static_cast<unsigned char>((*length)[0]);
        const std::uint64_t value_at = r.offset();
        const std::optional<std::string> value = field(HeaderField::TagValue, size);
        if (!value) break;
        QolmTagRecord tag;
        tag.id = *id;
        tag.value = *value;
        tag.utf8 = is_valid_utf8(tag.value);
        tag.offset = at;
        // A record ending past the limit is flagged but still kept. For example, with a limit of
        // 96, a record ending at byte 100 is past the header.
        tag.past_header = r.offset() > records_limit;
        h.tags.push_back(tag);
        // Invalid UTF-8 does not stop the reading. If nothing earlier stopped the tags, it marks
        // where the Player's tags end.
        if (!tag.utf8 && !h.tags_stop) {
            HeaderStop stop;
            stop.cause = StopCause::NotUtf8;
            stop.field = HeaderField::TagValue;
            stop.offset = value_at;
            stop.wanted = stop.found = size;
            stop.tag = i;
            stop.record_offset = at;
            h.tags_stop = stop;
        }
    }

    std::optional<EndMarkerRead> end;
    // The end marker is read only when no read stopped. A read error there records a stop; a short
    // read is kept for check_end_marker to report.
    if (!h.stop) {
        const EndMarkerRead read{r.offset(), r.take(qolm::kMarkerSize)};
        after_stop(read.marker);
        if (read.marker.error) {
            r.complete(read.marker, HeaderField::EndMarker, read.offset, qolm::kMarkerSize);
            stopped();
        } else {
            end = read;
            // With no earlier stop in the tags, the end marker itself is the leaf.
            if (!leaf_taken) {
                h.leaf = read.marker;
                leaf_taken = true;
            }
        }
    }
    // After a failure in the tags the Player reads on from wherever they
    // stopped; normally that is the end of the data.
    if (!leaf_taken) h.leaf = r.take(qolm::kMarkerSize);
    return end;
}

void check_marker(QolmHeader& h, const std::string& found, std::string_view expected,
                  HeaderProblem kind, const char* what, std::size_t offset) {
    // The message names the byte offset and shows the found bytes through quoted().
    if (found != expected) {
        h.problems.push_back({kind, std::string(what) + " at byte " + num(offset) + " is " +
                                        quoted(found) + ", not \"" + std::string(expected) + "\""});
    }
}

void problem(QolmHeader& h, HeaderProblem kind, std::string message) {
    h.problems.push_back({kind, std::move(message)});
}

void check_magic(QolmHeader& h) {
    if (h.magic != qolm::kMagic) {
        problem(h, HeaderProblem::BadMagic,
                "the magic is " + quoted(h.magic) + ", not \"qolm\": not a .qolm file?");
    }
}

// Every check runs on its own, so a single header can collect several problems.
void check_fixed_part(QolmHeader& h) {
    check_magic(h);
    check_marker(h, h.format_marker, qolm::kFormatMarker, HeaderProblem::BadFormatMarker,
                 "the sample format marker", qolm::kMarkerSize);
    if (h.channels == 0) problem(h, HeaderProblem::ZeroChannels, "the channel count is 0");
    // bytes_per_sample() gives 0 for any depth the reader does not define; the message names the
    // defined depths as 8, 16 and 24.
    if (h.bytes_per_sample() == 0) {
        problem(h, HeaderProblem::UnsupportedBitDepth,
                "the bit depth is " + num(h.bit_depth) + "; only 8, 16 and 24 are defined");
    }
    if (h.sample_rate == 0) problem(h, HeaderProblem::ZeroSampleRate, "the sample rate is 0");
    if (!h.reserved_zero) {
        problem(h, HeaderProblem::ReservedNotZero,
                "the reserved bytes " + num(qolm::kOffsetReserved) + " to " +
                    num(qolm::kOffsetReserved + qolm::kReservedSize - 1) + " are not all zero");
    }
    check_marker(h, h.tags_marker, qolm::kTagsMarker, HeaderProblem::BadTagsMarker,
                 "the tag section marker", qolm::kOffsetTagsMarker);
    if (h.header_length < qolm::kMinHeaderLength) {
        problem(h, HeaderProblem::HeaderLengthTooSmall,
                "the header length is " + num(h.header_length) + ", under the smallest header (" +
                    num(qolm::kMinHeaderLength) + ")");
    }
}

// The tag records as the header holds them. Returns false when they do not
// end where an end marker can follow: what comes after is not checked then.
bool check_tags(QolmHeader& h) {
    // When tags were not read, a nonzero count means the header length left no room. True is still
    // returned, because the end marker follows right after the tag count.
    if (!h.tags_read) {
        if (h.tag_count > 0) {
            problem(h, HeaderProblem::TagsWithoutRoom,
                    "the tag count is " + num(h.tag_count) + " but a header length of " +
                        num(h.header_length) + " leaves no room for tag records");
        }
        return true;
    }
    // Every record must end before the end marker, which closes the header.
    const std::uint64_t records_limit = h.header_length - qolm::kMarkerSize;
    for (std::size_t i = 0; i < h.tags.size(); ++i) {
        const QolmTagRecord& tag = h.tags[i];
        // The first record past the limit ends the checks; the end marker is then not checked.
        if (tag.past_header) {
            problem(h, HeaderProblem::TagRecordPastHeader,
                    "tag record " + num(i + 1) + " of " + num(h.tag_count) + " (" + quoted(tag.id) +
                        ", bytes " + num(tag.offset) + " to " +
                        num(tag.offset + qolm::kTagRecordOverhead + tag.value.size()) +
                        ") runs past the tag area, which ends at byte " + num(records_limit) +
                        " (header length " + num(h.header_length) + " minus the end marker)");
            return false;
        }
        if (!tag.utf8) {
            problem(h, HeaderProblem::TagNotUtf8,
                    "the value of tag record " + num(i + 1) + " (" + quoted(tag.id) +
                        ") is not valid UTF-8; players then show the file without tags");
        }
    }
    // A stop with a tag number fell inside a record, so the file ends there and no end marker
    // follows.
    if (h.stop && h.stop->tag > 0) {
        problem(h, HeaderProblem::TagRecordTruncated,
                "the file ends inside tag record " + num(h.stop->tag) + " of " + num(h.tag_count) +
                    " (at byte " + num(h.stop->record_offset) + ")");
        return false;
    }
    return true;
}

void check_end_marker(QolmHeader& h, const EndMarkerRead& end) {
    // A short read means no end marker; header_end stays unset.
    if (end.marker.bytes.size() < qolm::kMarkerSize) {
        problem(h, HeaderProblem::MissingEndMarker,
                "the file ends at byte " + num(end.offset + end.marker.bytes.size()) +
                    ", before the end-of-header marker \"leaf\"");
        return;
    }
    h.end_marker = end.marker.bytes;
    h.header_end = end.offset + qolm::kMarkerSize;
    check_marker(h, end.marker.bytes, qolm::kEndMarker, HeaderProblem::MissingEndMarker,
                 "the end-of-header marker", end.offset);
    // A header length already flagged as too small is not reported again as a mismatch. For
    // example, a length of 60 with the header ending at byte 64 is a mismatch.
    if (h.header_length >= qolm::kMinHeaderLength && *h.header_end != h.header_length) {
        problem(h, HeaderProblem::HeaderLengthMismatch,
                "the header length field says " + num(h.header_length) +
                    " bytes, but the header ends at byte " + num(*h.header_end));
    }
}

void check_sizes(QolmHeader& h) {
    // Size checks need the file size; a caller that passes none skips them.
    if (!h.file_size) return;
    const std::uint64_t size = *h.file_size;
    if (size < h.header_length) {
        problem(h, HeaderProblem::FileShorterThanHeader,
                "the file is " + num(size) + " bytes long, shorter than its header length of " +
                    num(h.header_length) + " bytes");
        return;
    }
    // For example, a 1100-byte file with a 100-byte header holds 1000 sample bytes.
    h.sample_bytes = size - h.header_length;
    if (h.data_size != *h.sample_bytes) {
        problem(h, HeaderProblem::DataSizeMismatch,
                "the data size field says " + qolm::to_decimal(h.data_size) +
                    " bytes of samples, but the file holds " + num(*h.sample_bytes) +
                    " bytes after its header");
    }
    const std::uint64_t frame = h.frame_bytes();
    // A frame size of 0 (bad channels or depth) skips this check rather than dividing by zero. For
    // example, 1000 bytes in 6-byte frames leaves 4 bytes after 166 whole frames.
    if (frame > 0 && *h.sample_bytes % frame != 0) {
        problem(h, HeaderProblem::PartialFrame,
                "the last frame is cut: " + num(*h.sample_bytes % frame) +
                    " bytes are left after " + num(*h.sample_bytes / frame) + " whole frames of " +
                    num(frame) + " bytes");
    }
}

std::string_view field_name(HeaderField field) {
    switch (field) {
        case HeaderField::Magic:
            return "magic";
        case HeaderField::FormatMarker:
            return "sample format marker";
        case HeaderField::HeaderLength:
            return "header length";
        case HeaderField::ChannelCount:
            return "channel count";
        case HeaderField::BitDepth:
            return "bit depth";
        case HeaderField::SampleRate:
            return "sample rate";
        case HeaderField::DataSize:
            return "data size";
        case HeaderField::TagSection:
            return "tag section marker";
        case HeaderField::TagCount:
            return "tag count";
        case HeaderField::TagId:
            return "tag id";
        case HeaderField::TagValueLength:
            return "tag value length";
        case HeaderField::TagValue:
            return "tag value";
        case HeaderField::EndMarker:
            return "end-of-header marker";
    }
    // Reached only for a value outside the enumerators.
    return "field";
}

}  // namespace

std::string_view problem_code(HeaderProblem problem) {
    switch (problem) {
        case HeaderProblem::Truncated:
            return "truncated-header";
        case HeaderProblem::BadMagic:
            return "bad-magic";
        case HeaderProblem::BadFormatMarker:
            return "bad-format-marker";
        case HeaderProblem::BadTagsMarker:
            return "bad-tags-marker";
        case HeaderProblem::ReservedNotZero:
            return "reserved-not-zero";
        case HeaderProblem::ZeroChannels:
            return "zero-channels";
        case HeaderProblem::UnsupportedBitDepth:
            return "unsupported-bit-depth";
        case HeaderProblem::ZeroSampleRate:
            return "zero-sample-rate";
        case HeaderProblem::HeaderLengthTooSmall:
            return "header-length-too-small";
        case HeaderProblem::TagsWithoutRoom:
            return "tags-without-room";
        case HeaderProblem::TagRecordTruncated:
            return "tag-record-truncated";
        case HeaderProblem::TagRecordPastHeader:
            return "tag-record-past-header";
        case HeaderProblem::TagNotUtf8:
            return "tag-not-utf8";
        case HeaderProblem::MissingEndMarker:
            return "missing-end-marker";
        case HeaderProblem::HeaderLengthMismatch:
            return "header-length-mismatch";
        case HeaderProblem::FileShorterThanHeader:
            return "file-shorter-than-header";
        case HeaderProblem::DataSizeMismatch:
            return "data-size-mismatch";
        case HeaderProblem::PartialFrame:
            return "partial-frame";
    }
    return "unknown";
}

bool QolmHeader::has(HeaderProblem problem) const {
    return std::any_of(problems.begin(), problems.end(),
                       [&](const HeaderIssue& i) { return i.kind == problem; });
}

// For EndOfData, the message names the field, its offset, and the wanted and found byte counts.
// For a read error, it is the system's text as read.
std::string describe(const HeaderStop& stop) {
    switch (stop.cause) {
        case StopCause::EndOfData:
            return "the file ends inside the header: " + num(stop.wanted) + " bytes of the " +
                   std::string(field_name(stop.field)) + " expected at byte " + num(stop.offset) +
                   ", " + num(stop.found) + " found";
        case StopCause::ReadError:
            return stop.error;
        case StopCause::NotUtf8:
            return "the value of tag " + num(stop.tag) + " is not valid UTF-8 text";
    }
    return stop.error;
}

// The span runs through the first record past the header, so that record is included. For example,
// three records with the second past the header give a span of 2.
std::span<const QolmTagRecord> QolmHeader::tags_in_header() const {
    const auto past = std::find_if(tags.begin(), tags.end(),
                                   [](const QolmTagRecord& t) { return t.past_header; });
    return {tags.data(), past == tags.end() ? tags.size() : std::size_t(past - tags.begin()) + 1};
}

QolmHeader parse_qolm_header(ByteSource& source, std::optional<std::uint64_t> file_size) {
    QolmHeader h;
    h.file_size = file_size;
    Reading reading(source, h);
    const bool fixed = read_fixed_part(reading, h);
    std::optional<EndMarkerRead> end;
    if (fixed) end = read_tag_stage(reading, h);

    // When read_failed() holds, the header is returned as read, with no problems added.
    if (h.read_failed()) return h;
    if (!fixed) {
        // `got` is the number of bytes read before the stop: its offset plus the bytes it found.
        const std::uint64_t got = h.stop->offset + h.stop->found;
        problem(h, HeaderProblem::Truncated,
                "the file ends inside the header: " + num(got) + " bytes, the fixed " +
                    "part alone takes " + num(qolm::kOffsetTagRecords));
        // The magic is checked only when all of its bytes were read.
        if (h.magic.size() == qolm::kMarkerSize) check_magic(h);
        return h;
    }
    check_fixed_part(h);
    if (check_tags(h) && end) check_end_marker(h, *end);
    check_sizes(h);
    return h;
}

QolmHeader inspect_qolm_file(const std::string& path) {
    FileByteSource source(path);  // a regular file only, opened without blocking
    // The file's size at opening is passed in, so check_sizes runs here.
    QolmHeader h = parse_qolm_header(source, source.size());
    // A failed read becomes an exception carrying the stop's error text.
    if (h.read_failed()) throw std::runtime_error(h.stop->error);
    return h;
}

// Copies valid UTF-8 through and escapes everything else as \xHH, one byte at a time. A backslash
// is doubled so that an escape in the output is never ambiguous.
std::string printable_bytes(std::string_view bytes) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // The lead byte gives the sequence length; a continuation byte or an invalid lead byte
        // gives 0.
        std::size_t len = c < 0x80             ? 1
                          : (c & 0xE0) == 0xC0 ? 2
                          : (c & 0xF0) == 0xE0 ? 3
                          : (c & 0xF8) == 0xF0 ? 4
                                               : 0;
        // A cut-off or invalid sequence escapes only its lead byte; the next byte is then tried
        // afresh.
        if (len > 1 && (i + len > bytes.size() || !is_valid_utf8(bytes.substr(i, len)))) len = 0;
        // C1 controls (U+0080..U+009F) can drive some terminals too.
        if (len == 2 && c == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0) len = 0;
        // Printable ASCII is copied through. For example, byte 0x07 becomes "\x07", while "a"
        // stays "a".
        if (len == 1 && c >= 0x20 && c != 0x7F) {
            if (c == '\\') out += '\\';
            out += static_cast<char>(c);
        } else if (len > 1) {
            out.append(bytes.substr(i, len));
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
            // Exactly one byte is escaped, so a bad lead byte never swallows the bytes after it.
            len = 1;
        }
        i += len;
    }
    return out;
}

}  // namespace qz
