#include "format/qolm_header.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "format/qolm_reader.h"

namespace qz {
namespace {

std::string quoted(std::string_view bytes) { return "\"" + printable_bytes(bytes) + "\""; }

std::string num(std::uint64_t v) { return std::to_string(v); }

class Parser {
  public:
    Parser(ByteSource& source, QolmHeader& h) : source_(source), h_(h) {}

    // Up to `n` bytes; fewer only at the end of the data.
    std::string take(std::size_t n) {
        std::string out(n, '\0');
        const std::size_t got = source_.read(reinterpret_cast<unsigned char*>(out.data()), n);
        out.resize(got);
        return out;
    }
    std::uint64_t offset() const { return source_.offset(); }
    void problem(HeaderProblem kind, std::string message) {
        h_.problems.push_back({kind, std::move(message)});
    }

  private:
    ByteSource& source_;
    QolmHeader& h_;
};

std::uint64_t be(std::string_view bytes, std::size_t from, std::size_t n) {
    return qolm::read_be(reinterpret_cast<const unsigned char*>(bytes.data()) + from, n);
}

void check_marker(Parser& p, const std::string& found, std::string_view expected,
                  HeaderProblem kind, const char* what, std::size_t offset) {
    if (found != expected) {
        p.problem(kind, std::string(what) + " at byte " + num(offset) + " is " + quoted(found) +
                            ", not \"" + std::string(expected) + "\"");
    }
}

// The tag records, read as the player reads them. Returns false when the
// records do not end where an end marker can follow (the reading stops there).
bool read_tags(Parser& p, QolmHeader& h) {
    // Every record must end before the end marker, which closes the header.
    const std::uint64_t records_limit = h.header_length - qolm::kMarkerSize;
    for (unsigned i = 0; i < h.tag_count; ++i) {
        QolmTagRecord tag;
        tag.offset = p.offset();
        const std::string head = p.take(qolm::kTagRecordOverhead);
        const std::size_t length =
            head.size() == qolm::kTagRecordOverhead ? static_cast<unsigned char>(head[4]) : 0;
        const std::string value = head.size() == qolm::kTagRecordOverhead ? p.take(length) : "";
        if (head.size() < qolm::kTagRecordOverhead || value.size() < length) {
            p.problem(HeaderProblem::TagRecordTruncated,
                      "the file ends inside tag record " + num(i + 1) + " of " + num(h.tag_count) +
                          " (at byte " + num(tag.offset) + ")");
            return false;
        }
        tag.id = head.substr(0, qolm::kTagIdSize);
        tag.value = value;
        tag.utf8 = is_valid_utf8(tag.value);
        h.tags.push_back(tag);
        if (p.offset() > records_limit) {
            p.problem(HeaderProblem::TagRecordPastHeader,
                      "tag record " + num(i + 1) + " of " + num(h.tag_count) + " (" +
                          quoted(tag.id) + ", bytes " + num(tag.offset) + " to " + num(p.offset()) +
                          ") runs past the tag area, which ends at byte " + num(records_limit) +
                          " (header length " + num(h.header_length) + " minus the end marker)");
            return false;
        }
        if (!tag.utf8) {
            p.problem(HeaderProblem::TagNotUtf8,
                      "the value of tag record " + num(i + 1) + " (" + quoted(tag.id) +
                          ") is not valid UTF-8; players then show the file without tags");
        }
    }
    return true;
}

void check_sizes(Parser& p, QolmHeader& h) {
    if (!h.file_size) return;
    const std::uint64_t size = *h.file_size;
    if (size < h.header_length) {
        p.problem(HeaderProblem::FileShorterThanHeader,
                  "the file is " + num(size) + " bytes long, shorter than its header length of " +
                      num(h.header_length) + " bytes");
        return;
    }
    h.sample_bytes = size - h.header_length;
    if (h.data_size != *h.sample_bytes) {
        p.problem(HeaderProblem::DataSizeMismatch,
                  "the data size field says " + qolm::to_decimal(h.data_size) +
                      " bytes of samples, but the file holds " + num(*h.sample_bytes) +
                      " bytes after its header");
    }
    const std::uint64_t frame = h.frame_bytes();
    if (frame > 0 && *h.sample_bytes % frame != 0) {
        p.problem(HeaderProblem::PartialFrame,
                  "the last frame is cut: " + num(*h.sample_bytes % frame) +
                      " bytes are left after " + num(*h.sample_bytes / frame) +
                      " whole frames of " + num(frame) + " bytes");
    }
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

QolmHeader parse_qolm_header(ByteSource& source, std::optional<std::uint64_t> file_size) {
    QolmHeader h;
    h.file_size = file_size;
    Parser p(source, h);

    const std::string fixed = p.take(qolm::kOffsetTagRecords);
    if (fixed.size() < qolm::kOffsetTagRecords) {
        p.problem(HeaderProblem::Truncated,
                  "the file ends inside the header: " + num(fixed.size()) + " bytes, the fixed " +
                      "part alone takes " + num(qolm::kOffsetTagRecords));
        if (fixed.size() >= qolm::kMarkerSize) {
            h.magic = fixed.substr(0, qolm::kMarkerSize);
            if (h.magic != qolm::kMagic) {
                p.problem(HeaderProblem::BadMagic,
                          "the magic is " + quoted(h.magic) + ", not \"qolm\": not a .qolm file?");
            }
        }
        return h;
    }
    h.fixed_complete = true;
    h.magic = fixed.substr(0, qolm::kMarkerSize);
    h.format_marker = fixed.substr(qolm::kMarkerSize, qolm::kMarkerSize);
    h.header_length =
        static_cast<std::uint32_t>(be(fixed, qolm::kOffsetHeaderLength, qolm::kHeaderLengthSize));
    h.channels =
        static_cast<std::uint32_t>(be(fixed, qolm::kOffsetChannelCount, qolm::kChannelCountSize));
    h.bit_depth = static_cast<std::uint16_t>(be(fixed, qolm::kOffsetBitDepth, qolm::kBitDepthSize));
    h.sample_rate =
        static_cast<std::uint32_t>(be(fixed, qolm::kOffsetSampleRate, qolm::kSampleRateSize));
    for (std::size_t i = 0; i < qolm::kDataSizeSize; ++i) {
        h.data_size =
            (h.data_size << 8) | static_cast<unsigned char>(fixed[qolm::kOffsetDataSize + i]);
    }
    const std::string_view reserved =
        std::string_view(fixed).substr(qolm::kOffsetReserved, qolm::kReservedSize);
    h.reserved_zero = std::all_of(reserved.begin(), reserved.end(), [](char c) { return c == 0; });
    h.tags_marker = fixed.substr(qolm::kOffsetTagsMarker, qolm::kMarkerSize);
    h.tag_count = static_cast<unsigned char>(fixed[qolm::kOffsetTagCount]);

    if (h.magic != qolm::kMagic) {
        p.problem(HeaderProblem::BadMagic,
                  "the magic is " + quoted(h.magic) + ", not \"qolm\": not a .qolm file?");
    }
    check_marker(p, h.format_marker, qolm::kFormatMarker, HeaderProblem::BadFormatMarker,
                 "the sample format marker", qolm::kMarkerSize);
    if (h.channels == 0) p.problem(HeaderProblem::ZeroChannels, "the channel count is 0");
    if (h.bytes_per_sample() == 0) {
        p.problem(HeaderProblem::UnsupportedBitDepth,
                  "the bit depth is " + num(h.bit_depth) + "; only 8, 16 and 24 are defined");
    }
    if (h.sample_rate == 0) p.problem(HeaderProblem::ZeroSampleRate, "the sample rate is 0");
    if (!h.reserved_zero) {
        p.problem(HeaderProblem::ReservedNotZero,
                  "the reserved bytes " + num(qolm::kOffsetReserved) + " to " +
                      num(qolm::kOffsetReserved + qolm::kReservedSize - 1) + " are not all zero");
    }
    check_marker(p, h.tags_marker, qolm::kTagsMarker, HeaderProblem::BadTagsMarker,
                 "the tag section marker", qolm::kOffsetTagsMarker);
    if (h.header_length < qolm::kMinHeaderLength) {
        p.problem(HeaderProblem::HeaderLengthTooSmall,
                  "the header length is " + num(h.header_length) + ", under the smallest header (" +
                      num(qolm::kMinHeaderLength) + ")");
    }

    bool records_fit = true;
    if (h.header_length > qolm::kMinHeaderLength && h.tag_count > 0) {
        h.tags_read = true;
        records_fit = read_tags(p, h);
    } else if (h.tag_count > 0) {
        p.problem(HeaderProblem::TagsWithoutRoom,
                  "the tag count is " + num(h.tag_count) + " but a header length of " +
                      num(h.header_length) + " leaves no room for tag records");
    }

    if (records_fit) {
        const std::uint64_t at = p.offset();
        const std::string marker = p.take(qolm::kMarkerSize);
        if (marker.size() < qolm::kMarkerSize) {
            p.problem(HeaderProblem::MissingEndMarker,
                      "the file ends at byte " + num(p.offset()) +
                          ", before the end-of-header marker \"leaf\"");
        } else {
            h.end_marker = marker;
            h.header_end = p.offset();
            check_marker(p, marker, qolm::kEndMarker, HeaderProblem::MissingEndMarker,
                         "the end-of-header marker", at);
            if (h.header_length >= qolm::kMinHeaderLength && *h.header_end != h.header_length) {
                p.problem(HeaderProblem::HeaderLengthMismatch,
                          "the header length field says " + num(h.header_length) +
                              " bytes, but the header ends at byte " + num(*h.header_end));
            }
        }
    }
    check_sizes(p, h);
    return h;
}

QolmHeader inspect_qolm_file(const std::string& path) {
    FileByteSource source(path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        throw std::runtime_error("cannot read '" + path + "': " + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) throw std::runtime_error("'" + path + "' is not a regular file");
    return parse_qolm_header(source, static_cast<std::uint64_t>(st.st_size));
}

std::string printable_bytes(std::string_view bytes) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t len = c < 0x80             ? 1
                          : (c & 0xE0) == 0xC0 ? 2
                          : (c & 0xF0) == 0xE0 ? 3
                          : (c & 0xF8) == 0xF0 ? 4
                                               : 0;
        if (len > 1 && (i + len > bytes.size() || !is_valid_utf8(bytes.substr(i, len)))) len = 0;
        // C1 controls (U+0080..U+009F) can drive some terminals too.
        if (len == 2 && c == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0) len = 0;
        if (len == 1 && c >= 0x20 && c != 0x7F) {
            if (c == '\\') out += '\\';
            out += static_cast<char>(c);
        } else if (len > 1) {
            out.append(bytes.substr(i, len));
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
            len = 1;
        }
        i += len;
    }
    return out;
}

}  // namespace qz
