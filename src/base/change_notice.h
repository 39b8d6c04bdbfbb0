#pragma once
// Telling a watcher that some state has changed, so that it need not look
// again and again in case it has: the desktop's media controls hear of a new
// playback state, track, volume or queue this way.
//
// A ChangeNotice calls its listeners on the writer's thread after each
// change; a listener should only note the change and post the work to its
// own thread. Writers are the UI thread and the workers, never the audio
// callback (a listener may take a lock and post an event).
//
// NoticedAtomic is a std::atomic whose every write (store, assignment,
// exchange, a successful compare-exchange) is told to a ChangeNotice, so
// that no write can forget to tell it. Readers use it as the atomic it is.

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace qz {

class ChangeNotice {
  public:
    // Adds a listener; returns the key that forget() takes.
    std::size_t listen(std::function<void()> listener) {
        std::lock_guard lock(mutex_);
        listeners_.emplace_back(++last_key_, std::move(listener));
        return last_key_;
    }
    // Once this returns, the listener is not running and is never called
    // again.
    void forget(std::size_t key) {
        std::lock_guard lock(mutex_);
        std::erase_if(listeners_, [key](const auto& l) { return l.first == key; });
    }

    void notify() const {
        std::lock_guard lock(mutex_);
        for (const auto& l : listeners_) l.second();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::size_t, std::function<void()>>> listeners_;
    std::size_t last_key_ = 0;
};

template <class T>
class NoticedAtomic : public std::atomic<T> {
    using Base = std::atomic<T>;

  public:
    NoticedAtomic(T value, const ChangeNotice& notice) : Base(value), notice_(&notice) {}

    T operator=(T value) noexcept {
        store(value);
        return value;
    }
    void store(T value, std::memory_order order = std::memory_order_seq_cst) noexcept {
        Base::store(value, order);
        notice_->notify();
    }
    T exchange(T value, std::memory_order order = std::memory_order_seq_cst) noexcept {
        const T old = Base::exchange(value, order);
        notice_->notify();
        return old;
    }
    bool compare_exchange_strong(T& expected, T desired,
                                 std::memory_order order = std::memory_order_seq_cst) noexcept {
        const bool done = Base::compare_exchange_strong(expected, desired, order);
        if (done) notice_->notify();
        return done;
    }
    bool compare_exchange_weak(T& expected, T desired,
                               std::memory_order order = std::memory_order_seq_cst) noexcept {
        const bool done = Base::compare_exchange_weak(expected, desired, order);
        if (done) notice_->notify();
        return done;
    }

  private:
    const ChangeNotice* notice_;
};

}  // namespace qz
