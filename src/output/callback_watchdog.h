#pragma once
// Notices an audio callback that has stopped being called. A device whose
// sound server stalls (or dies without the library noticing) leaves its
// stream "running" with no callback and no error: the writer would wait for
// room in its queue for ever. The callback beats once per period; a thread
// of the watchdog's own wakes when the last beat is kSilence old and, if no
// beat came since, calls the action once.
//
// Threads: beat() on the audio thread (one relaxed store: never blocks,
// allocates or locks); start() and stop() on the owner's thread; the action
// runs on the watchdog's thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace qz {

// What a stream reports when its device stopped calling back.
inline constexpr const char* kDeviceSilentText =
    "The output device stopped asking for sound: its sound server has stalled or gone away, "
    "or the device was unplugged";
// ... and when its stream ended on its own.
inline constexpr const char* kDeviceGoneText =
    "The output device stopped playing: it was unplugged, or its sound server went away";

class CallbackWatchdog {
  public:
    // Far longer than any period a stream here uses (at most half a second),
    // and short enough that a dead device is reported within two seconds.
    static constexpr std::chrono::milliseconds kSilence{1500};
    // Until the device runs steadily: a stream's first callbacks come at once
    // (they fill its buffer), and then a sound server that has just
    // (re)started, or a sink waking up, was measured to take more than
    // kSilence before it asks for more.
    static constexpr std::chrono::milliseconds kFirstCall{5000};
    // Callbacks this soon after the start fill the buffer; they say nothing
    // of the device running.
    static constexpr std::chrono::milliseconds kSettle{300};

    CallbackWatchdog() = default;
    ~CallbackWatchdog() { stop(); }
    CallbackWatchdog(const CallbackWatchdog&) = delete;
    CallbackWatchdog& operator=(const CallbackWatchdog&) = delete;

    void beat() noexcept {
        const std::int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
        if (now - start_ns_.load(std::memory_order_relaxed) >
            std::chrono::nanoseconds(kSettle).count()) {
            called_.store(true, std::memory_order_relaxed);
        }
        last_beat_ns_.store(now, std::memory_order_relaxed);
    }

    // Starts watching from now (the start counts as a beat).
    void start(std::function<void()> on_silent);
    // Stops watching; returns once the watchdog's thread has ended. Any
    // thread but the watchdog's own.
    void stop();
    // Time since the last beat (or the start).
    std::chrono::steady_clock::duration since_beat() const {
        return std::chrono::steady_clock::now() -
               std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(
                   last_beat_ns_.load(std::memory_order_relaxed)));
    }
    // Whether the action ran.
    bool fired() const { return fired_.load(std::memory_order_acquire); }

  private:
    void watch();

    std::atomic<std::int64_t> last_beat_ns_{0};
    std::atomic<bool> fired_{false};
    std::atomic<bool> called_{false};  // a beat came after the settling time
    std::atomic<std::int64_t> start_ns_{0};
    std::function<void()> on_silent_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace qz
