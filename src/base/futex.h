#pragma once
// Sleeping on a 32-bit atomic until another thread changes it.
//
// std::atomic::wait spins before it sleeps, and libstdc++'s spin includes
// several sched_yield calls: a thread that waits a dozen times a second for
// an audio callback then makes dozens of pointless system calls a second. On
// Linux these go straight to the futex; elsewhere they fall back to the
// standard wait.
//
// wait() returns when `word` no longer holds `seen` (at once if it already
// does not), and may also return spuriously: callers re-check their own
// condition. The wake calls make a system call each, so callers that are on
// a hot path make them only when a waiter may be asleep.

#include <atomic>
#include <cstdint>

#ifdef __linux__
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace qz::futex {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t),
              "the kernel needs the bare 32-bit word");

inline void wait(std::atomic<std::uint32_t>& word, std::uint32_t seen) noexcept {
#ifdef __linux__
    // The kernel compares the word with `seen` itself before sleeping, so a
    // change made just before the call is never missed.
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr,
            nullptr, 0);
#else
    word.wait(seen, std::memory_order_acquire);
#endif
}

inline void wake_one(std::atomic<std::uint32_t>& word) noexcept {
#ifdef __linux__
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
#else
    word.notify_one();
#endif
}

inline void wake_all(std::atomic<std::uint32_t>& word) noexcept {
#ifdef __linux__
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT32_MAX,
            nullptr, nullptr, 0);
#else
    word.notify_all();
#endif
}

}  // namespace qz::futex
