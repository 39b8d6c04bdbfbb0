#include "output/callback_watchdog.h"

#include <algorithm>

namespace qz {

namespace {
constexpr std::chrono::milliseconds kLookWhileStarting{100};
}

void CallbackWatchdog::start(std::function<void()> on_silent) {
    stop();
    on_silent_ = std::move(on_silent);
    ending_ = false;
    const std::int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
    start_ns_.store(now, std::memory_order_relaxed);
    last_beat_ns_.store(now, std::memory_order_relaxed);
    called_.store(false, std::memory_order_relaxed);
    thread_ = std::thread([this] { watch(); });
}

void CallbackWatchdog::stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void CallbackWatchdog::watch() {
    // Sleeps until the moment the callback would have been silent too long,
    // rather than looking on a short beat: a healthy stream wakes this
    // thread about once per kSilence.
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto last = std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(last_beat_ns_.load(std::memory_order_relaxed)));
        const bool called = called_.load(std::memory_order_relaxed);
        const auto deadline = last + (called ? std::chrono::steady_clock::duration(kSilence)
                                             : std::chrono::steady_clock::duration(kFirstCall));
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        // Until the device runs steadily the shorter limit may apply at any
        // moment, so look again soon.
        const auto wake = called ? deadline : std::min(deadline, now + kLookWhileStarting);
        if (cv_.wait_until(lock, wake, [this] { return ending_; })) return;
    }
    fired_.store(true, std::memory_order_release);
    lock.unlock();
    on_silent_();
}

}  // namespace qz
