#pragma once
// A stop request that can outlive what it stops. stop() is sticky and may come
// from any thread at any time: it runs every subscribed action once, and an
// action subscribed after the stop runs at once. Actions run under the
// signal's lock, so once a Subscription is gone its action never runs again;
// an action must therefore not subscribe or unsubscribe itself.
//
// Stop reaches a playback through one of these: the streams and whole-buffer
// plays of every back end subscribe the action that silences them.

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace qz {

class StopSignal {
  public:
    class Subscription {
      public:
        Subscription() = default;
        Subscription(StopSignal* signal, std::uint64_t id) : signal_(signal), id_(id) {}
        Subscription(Subscription&& other) noexcept
            : signal_(std::exchange(other.signal_, nullptr)), id_(other.id_) {}
        Subscription& operator=(Subscription&& other) noexcept {
            if (this != &other) {
                reset();
                signal_ = std::exchange(other.signal_, nullptr);
                id_ = other.id_;
            }
            return *this;
        }
        ~Subscription() { reset(); }
        void reset() {
            if (signal_) std::exchange(signal_, nullptr)->unsubscribe(id_);
        }

      private:
        StopSignal* signal_ = nullptr;
        std::uint64_t id_ = 0;
    };

    void stop() {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
        for (auto& [id, action] : actions_) action();
    }

    bool stopped() const {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

    // Runs `action` at stop(), or now when stopped already.
    [[nodiscard]] Subscription subscribe(std::function<void()> action) {
        std::lock_guard lock(mutex_);
        if (stopped_) action();
        const std::uint64_t id = ++last_id_;
        actions_.emplace_back(id, std::move(action));
        return Subscription(this, id);
    }

    // Runs `start` unless stopped, deciding under the signal's lock: a stop
    // either comes before (start does not run, false) or finds what `start`
    // began and stops it through the actions subscribed by then.
    template <class F>
    bool run_unless_stopped(F&& start) {
        std::lock_guard lock(mutex_);
        if (stopped_) return false;
        start();
        return true;
    }

  private:
    void unsubscribe(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        std::erase_if(actions_, [id](const auto& entry) { return entry.first == id; });
    }

    mutable std::recursive_mutex mutex_;
    bool stopped_ = false;
    std::uint64_t last_id_ = 0;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> actions_;
};

}  // namespace qz
