/*
 * Turns folders, playlists and single files into a flat list of .qolm track paths, and writes such
 * a list back out as an M3U playlist. expand_paths sorts each path into a folder (qolm_files_in),
 * a playlist name (load_playlist) or a .qolm regular file; anything else is counted through
 * note_skip, which keeps only the first skipped entry in printable form. load_playlist reads
 * through read_playlist_text, which stats before opening and refuses non-regular or oversize
 * files, then checks each line's length and UTF-8 and resolves it against the playlist's folder
 * before accepting it. save_playlist writes the reverse, relative where the track lies inside that
 * folder.
 */
#include "playback/playlist_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "format/atomic_file.h"
#include "format/qolm_header.h"
#include "format/regular_file.h"
#include "format/utf8.h"

namespace qz {
namespace fs = std::filesystem;

namespace {

// Compares from the end, lowering each byte as unsigned char; "Song.QOLM" matches ".qolm", and a
// name shorter than the tail never matches.
bool ends_with_nocase(const std::string& s, const std::string& tail) {
    if (s.size() < tail.size()) return false;
    return std::equal(tail.rbegin(), tail.rend(), s.rbegin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

// stat follows symbolic links, so a link to a regular file counts as regular.
bool is_regular(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "file:///a%20b" -> "/a b"; anything else as it is.
std::string local_path_of(const std::string& entry) {
    const std::string scheme = "file://";
    if (entry.compare(0, scheme.size(), scheme) != 0) return entry;
    std::string rest = entry.substr(scheme.size());
    if (rest.compare(0, 9, "localhost") == 0) rest.erase(0, 9);
    std::string out;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // A '%' needs two hex digits after it to be decoded: "a%2" or "%zz" is copied unchanged.
        if (rest[i] == '%' && i + 2 < rest.size() + 0 && hex_value(rest[i + 1]) >= 0 &&
            hex_value(rest[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2]));
            i += 2;
        } else {
            out += rest[i];
        }
    }
    return out;
}

std::string shown(const std::string& entry) {
    constexpr std::size_t kShown = 80;
    if (entry.size() <= kShown) return printable_bytes(entry);
    std::size_t cut = kShown;
    // Cut at a character boundary.
    while (cut > 0 && (static_cast<unsigned char>(entry[cut]) & 0xC0) == 0x80) --cut;
    return printable_bytes(entry.substr(0, cut)) + "...";
}

void note_skip(std::size_t& skipped, std::string& first, const std::string& entry) {
    // Post-increment: `first` is set on the first skip only, later skips just count.
    if (skipped++ == 0) first = shown(entry);
}

std::string read_playlist_text(const std::string& path) {
    struct stat st {};
    // Stat comes before any open, so a FIFO or device is refused without opening it, since opening
    // a FIFO could block.
    if (::stat(path.c_str(), &st) != 0) {
        throw std::runtime_error("Cannot open the playlist " + path + ": " +
                                 std::generic_category().message(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        throw std::runtime_error(not_regular_message(path, file_kind(st.st_mode)));
    }
    if (static_cast<std::uint64_t>(st.st_size) > kMaxPlaylistBytes) {
        throw std::runtime_error("The playlist " + path + " is too large (over " +
                                 std::to_string(kMaxPlaylistBytes >> 20) + " MB)");
    }
    const int fd = open_regular_file(path);  // also refuses a FIFO swapped in
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            // An interrupted read is retried, not reported.
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            throw std::runtime_error("Cannot read the playlist " + path + ": " +
                                     std::generic_category().message(err));
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        // Checked again while reading because the file may have grown since the stat.
        if (text.size() > kMaxPlaylistBytes) {
            ::close(fd);
            throw std::runtime_error("The playlist " + path + " is too large (over " +
                                     std::to_string(kMaxPlaylistBytes >> 20) + " MB)");
        }
    }
    ::close(fd);
    return text;
}

}  // namespace

bool has_qolm_extension(const std::string& path) { return ends_with_nocase(path, ".qolm"); }

bool is_playlist_name(const std::string& path) {
    return ends_with_nocase(path, ".m3u") || ends_with_nocase(path, ".m3u8");
}

std::optional<TrackSummary> summarize_track(const std::string& path) {
    try {
        const QolmHeader h = inspect_qolm_file(path);
        // A header that is not whole gives no summary rather than a partial one.
        if (!h.fixed_complete) return std::nullopt;
        TrackSummary t;
        t.path = path;
        t.channels = h.channels;
        t.samplerate = h.sample_rate;
        t.bitdepth = h.bit_depth;
        t.headsize = h.header_length;
        const std::uint64_t fb = h.frame_bytes();
        // Integer division drops a partial last frame: 10 sample bytes with 4-byte frames give 2
        // frames.
        if (fb > 0 && h.sample_bytes) t.frames = *h.sample_bytes / fb;
        // With a stop tag numbered n > 0 only the first n - 1 tags are read (n = 3: tags 0 and 1);
        // otherwise all of them.
        const std::size_t usable =
            h.tags_stop && h.tags_stop->tag > 0 ? h.tags_stop->tag - 1 : h.tags.size();
        for (std::size_t i = 0; i < usable && i < h.tags.size(); ++i) {
            if (!h.tags[i].utf8) continue;
            // A later matching tag overrides an earlier one.
            if (h.tags[i].id == "trck") t.title = h.tags[i].value;
            if (h.tags[i].id == "arti") t.artist = h.tags[i].value;
        }
        return t;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<std::string> qolm_files_in(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    // The error_code form never throws: an unreadable folder gives an empty list, and an error
    // partway keeps what was found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string p = it->path().string();
        if (has_qolm_extension(p) && is_regular(p)) out.push_back(p);
    }
    // Sorted by full path string, byte by byte, not by a locale.
    std::sort(out.begin(), out.end());
    return out;
}

Expansion expand_paths(const std::vector<std::string>& paths) {
    Expansion e;
    for (const std::string& p : paths) {
        struct stat st {};
        const bool exists = ::stat(p.c_str(), &st) == 0;
        if (exists && S_ISDIR(st.st_mode)) {
            const auto files = qolm_files_in(p);
            e.tracks.insert(e.tracks.end(), files.begin(), files.end());
        } else if (is_playlist_name(p)) {
            try {
                PlaylistLoad l = load_playlist(p);
                e.tracks.insert(e.tracks.end(), l.tracks.begin(), l.tracks.end());
                // The first skipped name of the whole expansion is kept, whichever source it came
                // from.
                if (l.skipped > 0 && e.skipped == 0) e.first_skipped = l.first_skipped;
                e.skipped += l.skipped;
            } catch (const std::exception& ex) {
                e.refusals.push_back(ex.what());
            }
        } else if (exists && S_ISREG(st.st_mode) && has_qolm_extension(p)) {
            e.tracks.push_back(p);
        } else {
            note_skip(e.skipped, e.first_skipped, p);
        }
    }
    return e;
}

PlaylistLoad load_playlist(const std::string& path) {
    std::string text = read_playlist_text(path);
    // Drops a UTF-8 byte order mark so the first entry is not taken as part of it.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    const fs::path folder = fs::path(path).parent_path();
    PlaylistLoad out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        // For a last line without '\n', `at` becomes size + 1 and the loop ends.
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // "#EXTM3U" and "#EXTINF" lines are comments here; titles are read from the tracks
        // themselves.
        if (line.empty() || line[0] == '#') continue;
        if (line.size() > kMaxPlaylistLine || !is_valid_utf8(line)) {
            note_skip(out.skipped, out.first_skipped, line);
            continue;
        }
        fs::path entry(local_path_of(line));
        // Relative entries are taken from the playlist's folder, not the working directory.
        if (entry.is_relative()) entry = folder / entry;
        const std::string p = entry.lexically_normal().string();
        // The checks run on the resolved path, but the skip report shows the line as written.
        if (!has_qolm_extension(p) || !is_regular(p)) {
            note_skip(out.skipped, out.first_skipped, line);
            continue;
        }
        out.tracks.push_back(p);
    }
    return out;
}

std::string skipped_line(std::size_t skipped, const std::string& first) {
    if (skipped == 0) return "";
    // skipped 3, first "a" gives "Skipped 3 entries, the first: a".
    return "Skipped " + std::to_string(skipped) +
           (skipped == 1 ? " entry: " : " entries, the first: ") + first;
}

void save_playlist(const std::string& path, const std::vector<TrackSummary>& tracks) {
    std::error_code ec;
    // The error code is not checked; the folder is only used for making paths relative.
    const fs::path folder = fs::absolute(fs::path(path), ec).parent_path();
    std::ostringstream out;
    out << "#EXTM3U\n";
    for (const TrackSummary& t : tracks) {
        // Seconds, rounded up as players do for a partial second.
        const auto seconds = static_cast<long long>(t.seconds() + 0.999);
        // A tag with a line break would end the line early.
        const auto one_line = [](std::string s) {
            std::replace_if(
                s.begin(), s.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
            return s;
        };
        out << "#EXTINF:" << seconds << ',';
        if (!t.artist.empty()) out << one_line(t.artist) << " - ";
        out << one_line(t.title.empty() ? fs::path(t.path).filename().string() : t.title) << '\n';
        const fs::path abs = fs::absolute(fs::path(t.path), ec).lexically_normal();
        // An empty result (no relative path, such as a different root) or one starting with ".."
        // makes the entry absolute.
        const fs::path rel = abs.lexically_relative(folder);
        const bool inside = !rel.empty() && rel.begin()->string() != "..";
        out << (inside ? rel.string() : abs.string()) << '\n';
    }
    const std::string text = out.str();
    AtomicFile file(path);
    file.write(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    file.commit();
}

}  // namespace qz
