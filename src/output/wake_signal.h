#pragma once
// Wakes whoever waits on an output when something they look at between waits
// has changed (a pause asked for, or its end): the writer of a stream blocked
// until its device takes more looks again at once, rather than after the
// device's buffer has played out. Unlike StopSignal it is not sticky: each
// wake() runs every subscribed action once, and is forgotten.
//
// Threads: wake() from any thread (the window's, for a pause); actions run on
// the caller's thread under the signal's lock, so they must be short and
// must not subscribe or unsubscribe.

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace qz {

class WakeSignal {
  public:
    class Subscription {
      public:
        Subscription() = default;
        Subscription(WakeSignal* signal, std::uint64_t id) : signal_(signal), id_(id) {}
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
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription() { reset(); }
        void reset() {
            if (signal_) std::exchange(signal_, nullptr)->unsubscribe(id_);
        }

      private:
        WakeSignal* signal_ = nullptr;
        std::uint64_t id_ = 0;
    };

    void wake() {
        std::lock_guard lock(mutex_);
        for (auto& [id, action] : actions_) action();
    }

    [[nodiscard]] Subscription subscribe(std::function<void()> action) {
        std::lock_guard lock(mutex_);
        const std::uint64_t id = ++last_id_;
        actions_.emplace_back(id, std::move(action));
        return Subscription(this, id);
    }

  private:
    void unsubscribe(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        std::erase_if(actions_, [id](const auto& entry) { return entry.first == id; });
    }

    std::mutex mutex_;
    std::uint64_t last_id_ = 0;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> actions_;
};

}  // namespace qz
