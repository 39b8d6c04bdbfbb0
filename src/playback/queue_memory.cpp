/*
 * Saves the play queue to a line-based text file and reads it back. `save_queue` builds the whole
 * text in memory, with the header, position, loop and shuffle lines followed by one `track` line
 * per path, then writes it through `AtomicFile` and commits. `restore_queue` checks the file's
 * kind, size and header, then parses every line into locals. Only after all checks pass does it
 * touch the queue, adding tracks, then loop, position and shuffle.
 */
#include "playback/queue_memory.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "format/atomic_file.h"
#include "playback/play_queue.h"

namespace qz {

namespace {
constexpr const char* kFirstLine = "qolm-zarno queue 1";
// A queue file is a few kilobytes; one far larger is no queue file.
constexpr std::uintmax_t kMaxBytes = 64u << 20;
}  // namespace

// `XDG_STATE_HOME` is taken only when it is an absolute path (starts with '/'); otherwise HOME is
// used, and an empty string comes back when neither is set.
std::string queue_memory_path() {
    std::filesystem::path base;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
        base = state;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".local" / "state";
    } else {
        return "";
    }
    return (base / "qolm-zarno" / "queue").string();
}

void save_queue(const PlayQueue& queue, const std::string& path) {
    std::ostringstream out;
    const std::size_t position = queue.position();
    // `PlayQueue::kNone` is written as -1, the one negative position `restore_queue` accepts.
    out << kFirstLine << "\nposition "
        << (position == PlayQueue::kNone ? -1 : static_cast<long long>(position)) << "\nloop "
        << loop_mode_name(queue.loop()) << "\nshuffle " << (queue.shuffle() ? 1 : 0) << '\n';
    for (const std::string& t : queue.tracks()) {
        // A path with a line break cannot be written on one line; such a
        // track is not kept.
        if (t.find('\n') == std::string::npos) out << "track " << t << '\n';
    }
    // The parent folder must exist before `AtomicFile` writes; this overload throws on failure.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const std::string text = out.str();
    AtomicFile file(path);
    file.write(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    file.commit();
}

std::string restore_queue(PlayQueue& queue, const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return "";
    const std::string damaged = "The remembered queue " + path + " is damaged; starting empty";
    // An error from either check also counts as damaged, since `ec` is tested last.
    if (!std::filesystem::is_regular_file(path, ec) ||
        std::filesystem::file_size(path, ec) > kMaxBytes || ec) {
        return damaged;
    }
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!std::getline(in, line) || line != kFirstLine) return damaged;
    long long position = -1;
    std::optional<LoopMode> loop;
    int shuffle = -1;
    std::vector<std::string> tracks;
    // A repeated key keeps its last value; an unknown key, a shuffle value other than 0 or 1, or
    // an empty track path makes the whole file damaged.
    while (std::getline(in, line)) {
        const auto space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "position") {
            try {
                position = std::stoll(value);
            } catch (...) {
                return damaged;
            }
        } else if (key == "loop") {
            if (!(loop = parse_loop_mode(value))) return damaged;
        } else if (key == "shuffle" && (value == "0" || value == "1")) {
            shuffle = value == "1";
        } else if (key == "track" && !value.empty()) {
            tracks.push_back(value);
        } else {
            return damaged;
        }
    }
    // With 3 tracks, position 2 is accepted and 3 is rejected.
    if (!loop || shuffle < 0 || position < -1 ||
        (position >= 0 && static_cast<std::size_t>(position) >= tracks.size())) {
        return damaged;
    }
    // Tracks go in before `set_position`, so the index names an existing track.
    queue.add(tracks);
    queue.set_loop(*loop);
    if (position >= 0) queue.set_position(static_cast<std::size_t>(position));
    queue.set_shuffle(shuffle == 1);
    return "";
}

}  // namespace qz
