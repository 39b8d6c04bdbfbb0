#pragma once
// Where the tracks of a playback start on its output's timeline, as the
// reading side queues them, for the window to follow when the output clock
// reaches each one (the track heard, not the track read). Written by the
// engine's thread, read by the UI thread; one short lock each. Each write is
// told through `notice` (after the lock), so the window looks again only
// when a start is due, not on a timer.

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "base/change_notice.h"

namespace qz {

struct TrackStart {
    std::uint64_t start = 0;  // timeline frame of its first frame
    std::string path;
};

class NowPlayingLog {
  public:
    // A track that will sound from timeline frame `start`.
    void push(std::uint64_t start, std::string path) {
        {
            std::lock_guard lock(mutex_);
            pending_.push_back({start, std::move(path)});
        }
        notice.notify();
    }
    // A new stream (its timeline starts again at 0): earlier starts are void.
    void restart(std::string path) {
        {
            std::lock_guard lock(mutex_);
            pending_.clear();
            pending_.push_back({0, std::move(path)});
        }
        notice.notify();
    }
    // Forgets starts from `from` on (they were read ahead and dropped).
    void drop_from(std::uint64_t from) {
        {
            std::lock_guard lock(mutex_);
            while (!pending_.empty() && pending_.back().start >= from) pending_.pop_back();
        }
        notice.notify();
    }
    void clear() {
        {
            std::lock_guard lock(mutex_);
            pending_.clear();
        }
        notice.notify();
    }
    // The first start not yet taken, if any.
    std::optional<std::uint64_t> next_start() const {
        std::lock_guard lock(mutex_);
        if (pending_.empty()) return std::nullopt;
        return pending_.front().start;
    }
    // The latest track that has started by timeline frame `heard`, taken
    // (with any earlier ones, which sounded in between).
    std::optional<TrackStart> take_heard(std::uint64_t heard) {
        std::lock_guard lock(mutex_);
        std::optional<TrackStart> due;
        while (!pending_.empty() && pending_.front().start <= heard) {
            due = std::move(pending_.front());
            pending_.pop_front();
        }
        return due;
    }

    ChangeNotice notice;

  private:
    mutable std::mutex mutex_;
    std::deque<TrackStart> pending_;
};

}  // namespace qz
