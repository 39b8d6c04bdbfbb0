#pragma once
// The files around the play queue: what a queued track is (read from its
// header), the .qolm files of a folder, and M3U / M3U8 playlists.
//
// Playlists are UTF-8 text: an optional "#EXTM3U" first line, then one entry
// a line, each optionally preceded by "#EXTINF:<seconds>,<artist> - <title>".
// Relative paths are taken from the playlist's own folder; "file://" URIs are
// accepted. An entry that is missing, not a regular file, not a .qolm file,
// not UTF-8 or absurdly long is skipped and counted, never opened, so a
// hostile playlist cannot make loading hang (a FIFO is never opened, the
// playlist itself is read only when it is a regular file of bounded size).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qz {

// What the queue shows of a track and what an engine needs to play it.
struct TrackSummary {
    std::string path;
    std::string title, artist;  // empty when the file has none
    std::uint64_t channels = 0, samplerate = 0, bitdepth = 0, headsize = 0;
    std::uint64_t frames = 0;  // whole frames of sample data
    double seconds() const {
        return samplerate == 0 ? 0.0
                               : static_cast<double>(frames) / static_cast<double>(samplerate);
    }
};

// Reads the header of `path`; nothing when it cannot be read.
std::optional<TrackSummary> summarize_track(const std::string& path);

// Whether the name ends in ".qolm" (any case).
bool has_qolm_extension(const std::string& path);
// Whether the name ends in ".m3u" or ".m3u8" (any case).
bool is_playlist_name(const std::string& path);

// The .qolm regular files directly inside `folder`, in name order.
std::vector<std::string> qolm_files_in(const std::string& folder);

// Files, folders and playlists, expanded in the order given (each folder's
// files and each playlist's entries in their own order). Skipped entries
// (and refused playlists) are reported as for load_playlist.
struct Expansion {
    std::vector<std::string> tracks;
    std::size_t skipped = 0;
    std::string first_skipped;
    std::vector<std::string> refusals;  // one line each
};
Expansion expand_paths(const std::vector<std::string>& paths);

inline constexpr std::uint64_t kMaxPlaylistBytes = 16u << 20;
inline constexpr std::size_t kMaxPlaylistLine = 8192;

struct PlaylistLoad {
    std::vector<std::string> tracks;  // absolute or as written when absolute
    std::size_t skipped = 0;
    std::string first_skipped;  // printable
};
// Throws std::runtime_error with a clear message when the playlist itself
// cannot be read (missing, not a regular file, too large).
PlaylistLoad load_playlist(const std::string& path);
// "Skipped 3 entries, the first: <name>" ("Skipped 1 entry: <name>"); empty
// when nothing was skipped.
std::string skipped_line(std::size_t skipped, const std::string& first);

// Writes the playlist atomically; paths inside the playlist's folder are
// written relative to it. Throws on failure.
void save_playlist(const std::string& path, const std::vector<TrackSummary>& tracks);

}  // namespace qz
