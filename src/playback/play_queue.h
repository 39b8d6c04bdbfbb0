#pragma once
// The play queue: the tracks to play in order, where playback is in it, and
// how it goes on (loop, shuffle). It knows nothing of sound: the playback
// session asks it what follows when the track being read ends, the window
// and the media controls move through it.
//
// Thread-safe: the UI thread edits it while an engine's worker reads what
// comes next; every call takes one short lock.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/change_notice.h"

namespace qz {

enum class LoopMode { None, Track, Playlist };

// "None", "Track", "Playlist" (the MPRIS names); parse returns nothing for
// any other text.
const char* loop_mode_name(LoopMode mode);
std::optional<LoopMode> parse_loop_mode(const std::string& name);

// Previous within this many seconds of a track's start goes to the track
// before it; later, it goes back to the start of the track.
inline constexpr double kPreviousRestartSeconds = 3.0;

class PlayQueue {
  public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // Appends; the first track added to an empty queue becomes the current one.
    void add(const std::vector<std::string>& paths);
    // Puts `paths` right after the current track (or at the end when there is
    // none).
    void insert_after_current(const std::vector<std::string>& paths);
    // Drops track `index`; the current track stays current when it is not the
    // one dropped (a dropped current track leaves the one after it current).
    void remove(std::size_t index);
    void clear();
    // Moves track `from` to place `to`; the current track follows its file.
    void move(std::size_t from, std::size_t to);

    std::vector<std::string> tracks() const;
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    // The current track (the one playing or to be played), or kNone.
    std::size_t position() const;
    std::optional<std::string> current() const;
    // Makes track `index` current (ignored when out of range).
    void set_position(std::size_t index);
    // Makes the first track with this path current; false when it is not
    // queued.
    bool select(const std::string& path);
    // Makes the first track with this path current, appending it when it is
    // not queued; returns its index.
    std::size_t select_or_add(const std::string& path);

    // What follows the current track when it ends by itself: the same track
    // (loop Track), the next in play order, the first again after the last
    // (loop Playlist), or nothing. Does not move.
    std::optional<std::size_t> peek_following() const;
    // The same, and makes it current.
    std::optional<std::size_t> advance_following();
    // What "Next" goes to (loop Track does not hold a listener who asks to go
    // on): the next in play order, wrapping with loop Playlist. Does not move.
    std::optional<std::size_t> peek_next() const;
    std::optional<std::size_t> next();
    // "Previous" `seconds_in` into the current track: within the first
    // kPreviousRestartSeconds, the track before it (wrapping with loop
    // Playlist; the first track restarts); later the current track again.
    std::optional<std::size_t> peek_previous(double seconds_in) const;
    std::optional<std::size_t> previous(double seconds_in);

    LoopMode loop() const;
    void set_loop(LoopMode mode);
    bool shuffle() const;
    // Shuffle on draws a new play order that starts with the current track;
    // off plays in list order again from the current track.
    void set_shuffle(bool on);
    // Fixes the random source, for repeatable tests.
    void seed(std::uint32_t seed);

    // Moved by every change, so a view can tell when to redraw.
    std::uint64_t changes() const;
    // Told of every change (under the queue's lock: the listener must not
    // call back into the queue).
    ChangeNotice notice;

  private:
    // Place of the current track in the play order, or kNone.
    std::size_t order_place() const;
    std::optional<std::size_t> following_locked(bool by_itself) const;
    // Moves to following_locked(by_itself), if there is one.
    std::optional<std::size_t> move_on(bool by_itself);
    std::optional<std::size_t> previous_locked(double seconds_in) const;
    void reset_order();
    void touch() {
        ++changes_;
        notice.notify();
    }

    mutable std::mutex mutex_;
    std::vector<std::string> tracks_;
    std::vector<std::size_t> order_;  // play order: indices into tracks_
    std::size_t position_ = kNone;
    LoopMode loop_ = LoopMode::None;
    bool shuffle_ = false;
    std::mt19937 random_{std::random_device{}()};
    std::uint64_t changes_ = 0;
};

}  // namespace qz
