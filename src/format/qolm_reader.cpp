/*
 * Applies a parsed .qolm header to the Player: `read_qolm_header` parses once, then walks the
 * fields in file order, storing each one in the open file record, logging it to the console and
 * setting its label. It stops at the field where the parse stopped. `track_length` turns the data
 * size into minutes and seconds for the length label. `show_tag_stage` then lists the tag records,
 * fills the five track values and title, and compares the end marker. `getqolminfo_read` wraps all
 * of this and sends any exception to `report_read_failure`.
 */
#include "format/qolm_reader.h"

#include <cfenv>
#include <cmath>
#include <map>
#include <stdexcept>

#include "base/console.h"
#include "base/context.h"
#include "format/qolm_header.h"
#include "format/qolm_layout.h"

namespace qz {
namespace {

// The sign is written separately and the magnitude goes through `to_decimal`, so -75 becomes "-" +
// "75".
std::string to_string_i128(qolm::int128 v) {
    if (v < 0) return "-" + qolm::to_decimal(static_cast<qolm::uint128>(-v));
    return qolm::to_decimal(static_cast<qolm::uint128>(v));
}

void set_label(AppContext& ctx, const char* name, const std::string& text) {
    ctx.ui->set_text(name, text);
}

// Only the five track values are cleared; `metalist` is left as it is.
void clear_track_values(AppContext& ctx) {
    ctx.file.update([](OpenFileRecord& r) {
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

// Lists the records read before the tags stopped (all of them when nothing
// stopped them) and, when every record was read, shows the five values.
void show_tags(AppContext& ctx, const QolmHeader& h) {
    const std::optional<HeaderStop>& stop = h.tags_stop;
    // `stop->tag` is 1-based, so the records before it are usable: a stop at record 3 lists
    // records 0 and 1. A stop with tag 0 (in the end marker) or no stop lists every record read.
    const std::size_t usable = stop && stop->tag > 0 ? stop->tag - 1 : h.tags.size();
    std::map<std::string, std::string> table;
    // Every recognised id is seeded with "" so that an absent tag shows as empty. Unrecognised ids
    // never enter the table but still go to `metalist`. When an id repeats, the last record wins.
    for (std::string_view id : qolm::kRecognisedTagIds) table[std::string(id)] = "";
    for (std::size_t i = 0; i < usable; ++i) {
        const QolmTagRecord& tag = h.tags[i];
        if (auto it = table.find(tag.id); it != table.end()) it->second = tag.value;
        ctx.file.update([&](OpenFileRecord& r) { r.metalist.push_back({tag.id, tag.value}); });
    }
    // A record stopped the tags, so the values and title are left alone here; `show_tag_stage`
    // then clears them through `show_tag_failure`.
    if (stop && stop->tag > 0) return;
    const std::string track = table["trck"], artist = table["arti"], album = table["albm"],
                      year = table["year"], number = table["tnum"];
    ctx.file.update([&](OpenFileRecord& r) {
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
}

void show_no_tags(AppContext& ctx) {
    clear_track_values(ctx);
    set_label(ctx, "labelaudio9", "Track name: ");
    set_label(ctx, "labelaudio10", "Artist name: ");
    set_label(ctx, "labelaudio11", "Album name : ");
    set_label(ctx, "labelaudio12", "Track number: ");
    set_label(ctx, "labelaudio13", "Year : \n\n");
}

// The file is shown as untagged after all; the line breaks of these labels
// differ from the untagged path's on purpose.
void show_tag_failure(AppContext& ctx, const std::string& reason) {
    console_line("something went wrong read0");
    console_line(reason);
    clear_track_values(ctx);
    set_label(ctx, "labelaudio9", "Track name: ");
    set_label(ctx, "labelaudio10", "Artist name: ");
    set_label(ctx, "labelaudio11", "Album name : ");
    set_label(ctx, "labelaudio13", "Year : ");
    set_label(ctx, "labelaudio12", "Track number: \n\n");
}

// The tag records (or none), then the end marker, which is only compared.
void show_tag_stage(AppContext& ctx, const QolmHeader& h) {
    if (h.tags_read) {
        show_tags(ctx, h);
    } else {
        show_no_tags(ctx);
    }
    // This runs after `show_tags`, so a stop in the end marker (tag 0) first sets the five values
    // and then clears them again.
    if (h.tags_stop) show_tag_failure(ctx, describe(*h.tags_stop));
    // A read error of the marker is reported; a mismatch is only logged, and reading goes on. The
    // two messages differ only in capitalisation: the first is used when the tags were read and
    // nothing stopped them.
    if (h.leaf.error) {
        report_read_failure(*h.leaf.error);
    } else if (h.leaf.bytes != qolm::kEndMarker) {
        console_line(h.tags_read && !h.tags_stop ? "No b'leaf' found, trying to process anyway"
                                                 : "no b'leaf' found, trying to process anyway");
    }
}

}  // namespace

// Throws `std::runtime_error` for a bit depth other than 8, 16 or 24, or for zero channels or
// rate; `read_qolm_header` catches it. Example: data size 1,764,050, header 50, 16 bits, 2
// channels, 44,100 Hz gives 1,764,000 / 2 / 2 / 44,100 = 10 s, which returns "0" and "10".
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
    const qolm::int128 diff =
        static_cast<qolm::int128>(data_size) - static_cast<qolm::int128>(header_length);
    double seconds = static_cast<double>(diff) / bps;
    seconds = seconds / static_cast<double>(channels);
    seconds = seconds / static_cast<double>(rate);
    // Round to nearest, ties to even.
    const int old_mode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double rounded = std::nearbyint(seconds);
    std::fesetround(old_mode);
    const auto whole = static_cast<qolm::int128>(rounded);
    // A negative total keeps its sign in the minutes only: -75 s gives minutes -1 and rest -15,
    // which becomes 45, shown as "-1" and "45".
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
    // No file size is given, so the size checks are not made. Only `stop` and the fields are used
    // here, never `problems`.
    const QolmHeader h = parse_qolm_header(source, std::nullopt);
    // Each field is shown once it is read; the first one that could not be
    // read ends the showing, and what follows keeps the previous file's values.
    const auto stops_at = [&](HeaderField field) {
        if (!h.stop || h.stop->field != field) return false;
        report_read_failure(describe(*h.stop));
        return true;
    };
    if (stops_at(HeaderField::Magic)) return;
    // A wrong magic only warns and sets the play label; the fields after it are still read and
    // shown.
    if (h.magic != qolm::kMagic) {
        console_line("Error. No b'qolm'. Possibly wrong file type.");
        console_line("Attempting anyway.");
        set_label(ctx, "playlabel", "   Not a .qolm file (it does not begin with \"qolm\")");
    }
    // The format marker's value is never compared here; only a stop inside it ends the showing.
    if (stops_at(HeaderField::FormatMarker) || stops_at(HeaderField::HeaderLength)) return;
    ctx.file.update([&](OpenFileRecord& r) { r.headsize00 = h.header_length; });
    console_line("Headersize is: " + std::to_string(h.header_length));

    if (stops_at(HeaderField::ChannelCount)) return;
    ctx.file.update([&](OpenFileRecord& r) { r.numchan00 = h.channels; });
    console_line("Number of channels: " + std::to_string(h.channels));

    if (stops_at(HeaderField::BitDepth)) return;
    ctx.file.update([&](OpenFileRecord& r) { r.bitdepth00 = h.bit_depth; });
    console_line("Bitdepth is " + std::to_string(h.bit_depth));

    if (stops_at(HeaderField::SampleRate)) return;
    ctx.file.update([&](OpenFileRecord& r) { r.samplerate00 = h.sample_rate; });
    console_line("Samplerate is " + std::to_string(h.sample_rate));

    // These labels are set only once all four fixed fields were read.
    set_label(ctx, "labelaudio6", "Sample rate: " + std::to_string(h.sample_rate));
    set_label(ctx, "labelaudio7", "Bit depth: " + std::to_string(h.bit_depth));
    set_label(ctx, "labelaudio8", "Number of channels: " + std::to_string(h.channels) + ".0");
    set_label(ctx, "labelaudio82", "Header size: " + std::to_string(h.header_length) + " bytes");

    if (stops_at(HeaderField::DataSize)) return;
    TrackLength length;
    try {
        length = track_length(h.data_size, h.header_length, h.bit_depth, h.channels, h.sample_rate);
    } catch (const std::exception& e) {
        report_read_failure(e.what());
        return;
    }
    console_line("Track length: " + length.minutes + " m " + length.rest + "s");
    set_label(ctx, "labelaudiolength", "Length: " + length.minutes + "m " + length.rest + "s");

    if (stops_at(HeaderField::TagSection) || stops_at(HeaderField::TagCount)) return;
    // `metalist` is cleared here because `show_tags` appends to it.
    ctx.file.update([&](OpenFileRecord& r) {
        r.metaitems = h.tag_count;
        r.metalist.clear();
        r.metalist_has_count = h.tag_count != 0;
        r.metalist_count = h.tag_count;
    });
    set_label(ctx, "labelmetaitems", "Metadata items: " + std::to_string(h.tag_count) + "\n");
    console_line(std::to_string(h.tag_count) + " metadata items detected");

    // The title is reset before the tag stage; `show_tags` replaces it only when no record stopped
    // the tags.
    ctx.ui->set_title("qolm zarno");
    show_tag_stage(ctx, h);
}

void getqolminfo_read(AppContext& ctx, const std::string& filename) {
    try {
        // Any exception thrown while opening or reading is reported the same way as a read
        // failure. The "Opening" line appears only once the source has been constructed.
        FileByteSource source(filename);
        console_line("Opening " + filename);
        read_qolm_header(ctx, source);
    } catch (const std::exception& e) {
        report_read_failure(e.what());
    }
}

}  // namespace qz
