#include "output/callback_watchdog.h"

namespace qz {

namespace {
constexpr auto kLook = std::chrono::milliseconds(100);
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
    std::unique_lock lock(mutex_);
    while (!cv_.wait_for(lock, kLook, [this] { return ending_; })) {
        const auto last = std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(last_beat_ns_.load(std::memory_order_relaxed)));
        const auto allowed = called_.load(std::memory_order_relaxed)
                                 ? std::chrono::steady_clock::duration(kSilence)
                                 : std::chrono::steady_clock::duration(kFirstCall);
        if (std::chrono::steady_clock::now() - last < allowed) continue;
        fired_.store(true, std::memory_order_release);
        lock.unlock();
        on_silent_();
        return;
    }
}

}  // namespace qz
