#include "format/qolm_reader.h"

#include <cfenv>
#include <cmath>
#include <map>
#include <stdexcept>

#include "base/console.h"
#include "base/context.h"
#include "format/qolm_layout.h"

namespace qz {
namespace {

// Reads exactly `n` bytes of a numeric field; a file that ends inside the
// header is refused with the field's name.
void read_field(ByteSource& source, unsigned char* out, std::size_t n, const char* field) {
    const std::size_t start = source.offset();
    const std::size_t got = source.read(out, n);
    if (got != n) {
        throw std::runtime_error("the file ends inside the header: " + std::to_string(n) +
                                 " bytes of the " + field + " expected at byte " +
                                 std::to_string(start) + ", " + std::to_string(got) +
                                 " found");
    }
}

std::uint64_t read_uint(ByteSource& source, std::size_t n, const char* field) {
    unsigned char buf[8];
    read_field(source, buf, n, field);
    return qolm::read_be(buf, n);
}

// Marker words are compared, never required: a short read simply does not match.
std::string read_marker(ByteSource& source) {
    unsigned char buf[qolm::kMarkerSize];
    const std::size_t got = source.read(buf, sizeof buf);
    return std::string(reinterpret_cast<const char*>(buf), got);
}

std::string to_string_i128(qolm::int128 v) {
    if (v < 0) return "-" + qolm::to_decimal(static_cast<qolm::uint128>(-v));
    return qolm::to_decimal(static_cast<qolm::uint128>(v));
}

void set_label(AppContext& ctx, const char* name, const std::string& text) {
    ctx.ui->set_text(name, text);
}

template <class Fn>
void update_record(AppContext& ctx, Fn&& fn) {
    std::lock_guard lock(ctx.file.mutex);
    fn(ctx.file.record);
}

void clear_track_values(AppContext& ctx) {
    update_record(ctx, [](OpenFileRecord& r) {
        r.trackname.clear();
        r.artistname.clear();
        r.albumname.clear();
        r.yearnum.clear();
        r.tracknum.clear();
    });
    console_line("Apparently no track metadata");
}

std::string window_title(const std::string& track, const std::string& artist) {
    if (track.empty() && artist.empty()) return "qolm zarno";
    if (track.empty()) return "[no title] by " + artist + " - qolm Zarno";
    if (artist.empty()) return track + " - qolm zarno";
    return track + " by " + artist + " - qolm zarno";
}

void read_tags(AppContext& ctx, ByteSource& source, unsigned count) {
    std::map<std::string, std::string> table;
    for (std::string_view id : qolm::kRecognisedTagIds) table[std::string(id)] = "";
    for (unsigned i = 0; i < count; ++i) {
        unsigned char id_bytes[qolm::kTagIdSize];
        read_field(source, id_bytes, sizeof id_bytes, "tag id");
        const std::string id(reinterpret_cast<const char*>(id_bytes), sizeof id_bytes);
        const std::size_t length = read_uint(source, qolm::kTagLengthSize, "tag value length");
        std::string value(length, '\0');
        read_field(source, reinterpret_cast<unsigned char*>(value.data()), length, "tag value");
        if (!is_valid_utf8(value)) {
            throw std::runtime_error("the value of tag " + std::to_string(i + 1) +
                                     " is not valid UTF-8 text");
        }
        if (auto it = table.find(id); it != table.end()) it->second = value;
        update_record(ctx, [&](OpenFileRecord& r) { r.metalist.push_back({id, value}); });
    }
    const std::string track = table["trck"], artist = table["arti"], album = table["albm"],
                      year = table["year"], number = table["tnum"];
    update_record(ctx, [&](OpenFileRecord& r) {
        r.trackname = track;
        r.artistname = artist;
        r.albumname = album;
        r.yearnum = year;
        r.tracknum = number;
    });
    ctx.ui->set_title(window_title(track, artist));
    set_label(ctx, "labelaudio9", "Track name: " + track);
    set_label(ctx, "labelaudio10", "Artist name: " + artist);
    set_label(ctx, "labelaudio11", "Album name : " + album);
    set_label(ctx, "labelaudio12", "Track number: " + number);
    set_label(ctx, "labelaudio13", "Year : " + year + "\n");
    if (read_marker(source) != qolm::kEndMarker) {
        console_line("No b'leaf' found, trying to process anyway");
    }
}

void read_no_tags(AppContext& ctx, ByteSource& source) {
    clear_track_values(ctx);
    set_label(ctx, "labelaudio9", "Track name: ");
    set_label(ctx, "labelaudio10", "Artist name: ");
    set_label(ctx, "labelaudio11", "Album name : ");
    set_label(ctx, "labelaudio12", "Track number: ");
    set_label(ctx, "labelaudio13", "Year : \n\n");
    if (read_marker(source) != qolm::kEndMarker) {
        console_line("no b'leaf' found, trying to process anyway");
    }
}

void read_after_tag_failure(AppContext& ctx, ByteSource& source, const std::string& reason) {
    console_line("something went wrong read0");
    console_line(reason);
    clear_track_values(ctx);
    set_label(ctx, "labelaudio9", "Track name: ");
    set_label(ctx, "labelaudio10", "Artist name: ");
    set_label(ctx, "labelaudio11", "Album name : ");
    set_label(ctx, "labelaudio13", "Year : ");
    set_label(ctx, "labelaudio12", "Track number: \n\n");
    if (read_marker(source) != qolm::kEndMarker) {
        console_line("no b'leaf' found, trying to process anyway");
    }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t len;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(bytes[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        const std::uint32_t min_cp = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
        if (cp < min_cp || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

std::size_t utf8_length(std::string_view text) {
    std::size_t count = 0;
    for (char ch : text) {
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++count;
    }
    return count;
}

TrackLength track_length(qolm::uint128 data_size, std::uint64_t header_length,
                         std::uint64_t bit_depth, std::uint64_t channels, std::uint64_t rate) {
    const unsigned bps = qolm::bytes_per_sample(bit_depth);
    if (bps == 0) {
        throw std::runtime_error("unsupported bit depth " + std::to_string(bit_depth) +
                                 " (8, 16 or 24 bits are supported)");
    }
    if (channels == 0) throw std::runtime_error("the channel count is 0");
    if (rate == 0) throw std::runtime_error("the sample rate is 0");
    // The difference can be negative when the data size field is smaller than
    // the header length; it is kept signed, as written.
    const qolm::int128 diff = static_cast<qolm::int128>(data_size) - static_cast<qolm::int128>(header_length);
    double seconds = static_cast<double>(diff) / bps;
    seconds = seconds / static_cast<double>(channels);
    seconds = seconds / static_cast<double>(rate);
    // Round to nearest, ties to even.
    const int old_mode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double rounded = std::nearbyint(seconds);
    std::fesetround(old_mode);
    const auto whole = static_cast<qolm::int128>(rounded);
    const qolm::int128 minutes = whole / 60;  // toward zero
    qolm::int128 rest = whole % 60;
    if (rest < 0) rest += 60;
    return {to_string_i128(minutes), to_string_i128(rest)};
}

void report_read_failure(const std::string& reason) {
    console_line("Something went wrong read1");
    console_line(reason);
}

void read_qolm_header(AppContext& ctx, ByteSource& source) {
    try {
        if (read_marker(source) != qolm::kMagic) {
            console_line("Error. No b'qolm'. Possibly wrong file type.");
            console_line("Attempting anyway.");
        }
        unsigned char format_marker[qolm::kMarkerSize];
        read_field(source, format_marker, sizeof format_marker, "sample format marker");

        const std::uint64_t header_length =
            read_uint(source, qolm::kHeaderLengthSize, "header length");
        update_record(ctx, [&](OpenFileRecord& r) { r.headsize00 = header_length; });
        console_line("Headersize is: " + std::to_string(header_length));

        const std::uint64_t channels = read_uint(source, qolm::kChannelCountSize, "channel count");
        update_record(ctx, [&](OpenFileRecord& r) { r.numchan00 = channels; });
        console_line("Number of channels: " + std::to_string(channels));

        const std::uint64_t bit_depth = read_uint(source, qolm::kBitDepthSize, "bit depth");
        update_record(ctx, [&](OpenFileRecord& r) { r.bitdepth00 = bit_depth; });
        console_line("Bitdepth is " + std::to_string(bit_depth));

        const std::uint64_t rate = read_uint(source, qolm::kSampleRateSize, "sample rate");
        update_record(ctx, [&](OpenFileRecord& r) { r.samplerate00 = rate; });
        console_line("Samplerate is " + std::to_string(rate));

        set_label(ctx, "labelaudio6", "Sample rate: " + std::to_string(rate));
        set_label(ctx, "labelaudio7", "Bit depth: " + std::to_string(bit_depth));
        set_label(ctx, "labelaudio8", "Number of channels: " + std::to_string(channels) + ".0");
        set_label(ctx, "labelaudio82", "Header size: " + std::to_string(header_length) + " bytes");

        unsigned char size_bytes[qolm::kDataSizeSize];
        read_field(source, size_bytes, sizeof size_bytes, "data size");
        qolm::uint128 data_size = 0;
        for (unsigned char b : size_bytes) data_size = (data_size << 8) | b;
        const TrackLength length = track_length(data_size, header_length, bit_depth, channels, rate);
        console_line("Track length: " + length.minutes + " m " + length.rest + "s");
        set_label(ctx, "labelaudiolength", "Length: " + length.minutes + "m " + length.rest + "s");

        unsigned char skipped[qolm::kReservedSize + qolm::kMarkerSize];
        read_field(source, skipped, sizeof skipped, "tag section marker");

        const auto count = static_cast<unsigned>(read_uint(source, qolm::kTagCountSize, "tag count"));
        update_record(ctx, [&](OpenFileRecord& r) {
            r.metaitems = count;
            r.metalist.clear();
            r.metalist_has_count = count != 0;
            r.metalist_count = count;
        });
        set_label(ctx, "labelmetaitems", "Metadata items: " + std::to_string(count) + "\n");
        console_line(std::to_string(count) + " metadata items detected");

        ctx.ui->set_title("qolm zarno");

        try {
            if (header_length > qolm::kMinHeaderLength && count > 0) {
                read_tags(ctx, source, count);
            } else {
                read_no_tags(ctx, source);
            }
        } catch (const std::exception& e) {
            read_after_tag_failure(ctx, source, e.what());
        }
    } catch (const std::exception& e) {
        report_read_failure(e.what());
    }
}

void getqolminfo_read(AppContext& ctx, const std::string& filename) {
    try {
        FileByteSource source(filename);
        console_line("Opening " + filename);
        read_qolm_header(ctx, source);
    } catch (const std::exception& e) {
        report_read_failure(e.what());
    }
}

}  // namespace qz
