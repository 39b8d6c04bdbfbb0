/*
 * Implements PlayQueue as three parts under one mutex. tracks_ is the list as shown, order_ is the
 * play order as indices into tracks_ (list order unless shuffle is on), and position_ is the
 * current track's index into tracks_ or kNone. Each mutator keeps order_ holding each index of
 * tracks_ once and ends with touch(), which bumps changes_ and notifies while the lock is still
 * held. Navigation finds the current track's place in order_ and steps from there, with the loop
 * mode deciding whether to repeat, wrap or stop.
 */
#include "playback/play_queue.h"

#include <algorithm>
#include <numeric>

namespace qz {

// Any value outside the three named cases also falls through to "None".
const char* loop_mode_name(LoopMode mode) {
    switch (mode) {
        case LoopMode::Track:
            return "Track";
        case LoopMode::Playlist:
            return "Playlist";
        case LoopMode::None:
            break;
    }
    return "None";
}

// The match is exact and case-sensitive: "track" gives nothing.
std::optional<LoopMode> parse_loop_mode(const std::string& name) {
    if (name == "None") return LoopMode::None;
    if (name == "Track") return LoopMode::Track;
    if (name == "Playlist") return LoopMode::Playlist;
    return std::nullopt;
}

void PlayQueue::add(const std::vector<std::string>& paths) {
    std::lock_guard lock(mutex_);
    for (const std::string& p : paths) {
        tracks_.push_back(p);
        const std::size_t index = tracks_.size() - 1;
        // With shuffle on and at least two entries, the new index goes at a random place after the
        // current one. For example, with order_ of size 4 and the current track at place 1, pick
        // draws from 2..4, where 4 means the end. Fewer entries, or shuffle off, simply append.
        if (shuffle_ && order_.size() > 1) {
            // Somewhere among the tracks still to come.
            const std::size_t from = order_place() == kNone ? 0 : order_place() + 1;
            std::uniform_int_distribution<std::size_t> pick(from, order_.size());
            order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(pick(random_)), index);
        } else {
            order_.push_back(index);
        }
    }
    if (position_ == kNone && !tracks_.empty()) position_ = 0;
    touch();
}

void PlayQueue::insert_after_current(const std::vector<std::string>& paths) {
    std::lock_guard lock(mutex_);
    // The current index stays valid because the new tracks are inserted after it. The play order
    // is rebuilt, so a shuffle is drawn afresh.
    const std::size_t at = position_ == kNone ? tracks_.size() : position_ + 1;
    tracks_.insert(tracks_.begin() + static_cast<std::ptrdiff_t>(at), paths.begin(), paths.end());
    if (position_ == kNone && !tracks_.empty()) position_ = 0;
    reset_order();
    touch();
}

void PlayQueue::remove(std::size_t index) {
    std::lock_guard lock(mutex_);
    if (index >= tracks_.size()) return;
    tracks_.erase(tracks_.begin() + static_cast<std::ptrdiff_t>(index));
    // The invariant guarantees index is in order_; the loop after this closes the gap left in the
    // higher indices.
    order_.erase(std::find(order_.begin(), order_.end(), index));
    for (std::size_t& i : order_) {
        if (i > index) --i;
    }
    // Removing a track before the current one shifts position_ down so that the same file stays
    // current. Removing the current last track moves to the new last one: with 3 tracks and
    // position 2, removing 2 gives 1.
    if (tracks_.empty()) {
        position_ = kNone;
    } else if (position_ != kNone && position_ > index) {
        --position_;
    } else if (position_ == index && position_ >= tracks_.size()) {
        position_ = tracks_.size() - 1;
    }
    touch();
}

void PlayQueue::clear() {
    std::lock_guard lock(mutex_);
    tracks_.clear();
    order_.clear();
    position_ = kNone;
    touch();
}

void PlayQueue::move(std::size_t from, std::size_t to) {
    std::lock_guard lock(mutex_);
    if (from >= tracks_.size() || to >= tracks_.size() || from == to) return;
    // Where each old index lands.
    std::vector<std::size_t> lands(tracks_.size());
    std::iota(lands.begin(), lands.end(), std::size_t{0});
    std::string moved = std::move(tracks_[from]);
    tracks_.erase(tracks_.begin() + static_cast<std::ptrdiff_t>(from));
    tracks_.insert(tracks_.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
    for (std::size_t i = 0; i < lands.size(); ++i) {
        if (i == from) {
            lands[i] = to;
        } else if (from < to && i > from && i <= to) {
            lands[i] = i - 1;
        } else if (to < from && i >= to && i < from) {
            lands[i] = i + 1;
        }
    }
    if (position_ != kNone) position_ = lands[position_];
    // With shuffle, each order entry is remapped so the drawn order survives the move; without it,
    // the order goes back to list order.
    if (shuffle_) {
        for (std::size_t& i : order_) i = lands[i];
    } else {
        reset_order();
    }
    touch();
}

std::vector<std::string> PlayQueue::tracks() const {
    std::lock_guard lock(mutex_);
    return tracks_;
}

std::size_t PlayQueue::size() const {
    std::lock_guard lock(mutex_);
    return tracks_.size();
}

std::size_t PlayQueue::position() const {
    std::lock_guard lock(mutex_);
    return position_;
}

std::optional<std::string> PlayQueue::current() const {
    std::lock_guard lock(mutex_);
    if (position_ == kNone) return std::nullopt;
    return tracks_[position_];
}

// order_ is left alone, so under shuffle, play continues from wherever this track sits in the
// drawn order.
void PlayQueue::set_position(std::size_t index) {
    std::lock_guard lock(mutex_);
    if (index >= tracks_.size()) return;
    position_ = index;
    touch();
}

// With duplicate paths, only the first copy can be selected.
bool PlayQueue::select(const std::string& path) {
    std::lock_guard lock(mutex_);
    const auto it = std::find(tracks_.begin(), tracks_.end(), path);
    if (it == tracks_.end()) return false;
    position_ = static_cast<std::size_t>(it - tracks_.begin());
    touch();
    return true;
}

std::size_t PlayQueue::select_or_add(const std::string& path) {
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find(tracks_.begin(), tracks_.end(), path);
        if (it != tracks_.end()) {
            position_ = static_cast<std::size_t>(it - tracks_.begin());
            touch();
            return position_;
        }
    }
    // The lock is released first because add takes mutex_ itself. The new track is the last one,
    // and observers are notified twice.
    add({path});
    std::lock_guard lock(mutex_);
    position_ = tracks_.size() - 1;
    touch();
    return position_;
}

// Reads members without locking, so callers must already hold mutex_. It does a linear search of
// order_.
std::size_t PlayQueue::order_place() const {
    if (position_ == kNone) return kNone;
    const auto it = std::find(order_.begin(), order_.end(), position_);
    return it == order_.end() ? kNone : static_cast<std::size_t>(it - order_.begin());
}

// With order_ {2,0,1} and position 0, the place is 1, so 1 follows. From position 1 the order has
// ended: Playlist wraps to 2, otherwise nothing follows.
std::optional<std::size_t> PlayQueue::following_locked(bool by_itself) const {
    if (position_ == kNone || tracks_.empty()) return std::nullopt;
    if (by_itself && loop_ == LoopMode::Track) return position_;
    const std::size_t place = order_place();
    if (place + 1 < order_.size()) return order_[place + 1];
    if (loop_ == LoopMode::Playlist) return order_.front();
    return std::nullopt;
}

std::optional<std::size_t> PlayQueue::peek_following() const {
    std::lock_guard lock(mutex_);
    return following_locked(true);
}

std::optional<std::size_t> PlayQueue::advance_following() { return move_on(true); }

std::optional<std::size_t> PlayQueue::peek_next() const {
    std::lock_guard lock(mutex_);
    return following_locked(false);
}

std::optional<std::size_t> PlayQueue::next() { return move_on(false); }

// When nothing follows, position_ stays where it is and no change is reported.
std::optional<std::size_t> PlayQueue::move_on(bool by_itself) {
    std::lock_guard lock(mutex_);
    const auto next = following_locked(by_itself);
    if (next) {
        position_ = *next;
        touch();
    }
    return next;
}

// With order {2,0,1}, position 2 and 1.5 s in, the place is 0. Loop None restarts 2, while
// Playlist goes to 1. At 3 s or later, position_ is returned whatever the order.
std::optional<std::size_t> PlayQueue::previous_locked(double seconds_in) const {
    if (position_ == kNone) return std::nullopt;
    if (seconds_in >= kPreviousRestartSeconds) return position_;
    const std::size_t place = order_place();
    if (place > 0) return order_[place - 1];
    if (loop_ == LoopMode::Playlist) return order_.back();
    return position_;
}

std::optional<std::size_t> PlayQueue::peek_previous(double seconds_in) const {
    std::lock_guard lock(mutex_);
    return previous_locked(seconds_in);
}

std::optional<std::size_t> PlayQueue::previous(double seconds_in) {
    std::lock_guard lock(mutex_);
    const auto to = previous_locked(seconds_in);
    if (to) {
        position_ = *to;
        touch();
    }
    return to;
}

LoopMode PlayQueue::loop() const {
    std::lock_guard lock(mutex_);
    return loop_;
}

// The play order is unchanged; only how its ends are treated differs.
void PlayQueue::set_loop(LoopMode mode) {
    std::lock_guard lock(mutex_);
    loop_ = mode;
    touch();
}

bool PlayQueue::shuffle() const {
    std::lock_guard lock(mutex_);
    return shuffle_;
}

void PlayQueue::set_shuffle(bool on) {
    std::lock_guard lock(mutex_);
    shuffle_ = on;
    // The order is rebuilt even when the setting does not change, so turning shuffle on again
    // draws a new order.
    reset_order();
    touch();
}

// No change is signalled: the new seed only matters at the next shuffle draw.
void PlayQueue::seed(std::uint32_t seed) {
    std::lock_guard lock(mutex_);
    random_.seed(seed);
}

std::uint64_t PlayQueue::changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
}

// Callers hold mutex_. For example, with 4 tracks and position 2, iota gives {0,1,2,3}, the swap
// gives {2,1,0,3}, and places 1 to 3 are then shuffled.
void PlayQueue::reset_order() {
    order_.resize(tracks_.size());
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    if (!shuffle_ || tracks_.empty()) return;
    // The current track first, the others after it in a random order.
    if (position_ != kNone) std::swap(order_[0], order_[position_]);
    const std::size_t from = position_ != kNone ? 1 : 0;
    std::shuffle(order_.begin() + static_cast<std::ptrdiff_t>(from), order_.end(), random_);
}

}  // namespace qz
