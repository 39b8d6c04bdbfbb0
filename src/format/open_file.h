#pragma once
// The open-file record: what the Player knows about the last .qolm file opened.
// Written on the UI thread only (opening a file); workers take a snapshot.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/change_notice.h"

namespace qz {

struct TagPair {
    std::string id;     // the 4 raw id bytes
    std::string value;  // decoded UTF-8 text
};

struct OpenFileRecord {
    std::string filename0;
    std::uint64_t headsize00 = 0;
    std::uint64_t numchan00 = 0;
    std::uint64_t bitdepth00 = 0;
    std::uint64_t samplerate00 = 0;
    unsigned metaitems = 0;
    // Empty when the tag count is 0; otherwise `metalist_count` holds the
    // count and `metalist` the pairs read, in file order.
    bool metalist_has_count = false;
    unsigned metalist_count = 0;
    std::vector<TagPair> metalist;
    std::string trackname, artistname, albumname, tracknum, yearnum;

    std::string maindir = ".";  // start directory of the .qolm open dialog
};

// Guards the record: written on the UI thread, read by workers when a
// playback starts.
struct OpenFile {
    mutable std::mutex mutex;
    OpenFileRecord record;
    // Moved by every update(), so that a reader that keeps what it derived
    // from the record can tell when to derive it again without a copy.
    std::atomic<std::uint64_t> changes{0};
    // Told after every update().
    ChangeNotice notice;

    template <class Fn>
    void update(Fn&& fn) {
        {
            std::lock_guard lock(mutex);
            fn(record);
            changes.fetch_add(1, std::memory_order_release);
        }
        notice.notify();
    }

    OpenFileRecord snapshot() const {
        std::lock_guard lock(mutex);
        return record;
    }
};

}  // namespace qz
