#pragma once
// The bounded block queue between the streaming reader and the audio callback.
//
// Roles:
//   producer  the engine's reader thread: push() (waits while full) or
//             try_push() (never waits). One producer at a time.
//   consumers the audio callback: try_pop() only, never waits;
//             Stop: clear(), never waits, and may run while the callback pops.
//
// The capacity is fixed at construction and the storage is allocated then, so
// no call allocates. Each cell carries a sequence number (the bounded
// multi-producer multi-consumer scheme of D. Vyukov), so a consumer owns the
// cell it claimed until it publishes it back, even while another consumer
// empties the queue: the callback and Stop can never take the same Block or
// see a half-written one. Publishing uses release stores, claiming acquire
// loads.
//
// Blocks move by swapping storage: try_push(b) leaves in `b` a spare buffer
// that came back from a consumer, and try_pop(out) leaves in the cell the
// buffer that `out` held. After the first round every buffer is reused, so the
// callback never frees or allocates memory.
//
// The blocking push sleeps on a counter of the times the queue has drained to
// its low-water mark, by default three quarters (a futex, which the consumer
// moves only then and at a clear()), so once asleep on a full queue it wakes
// then, not at every pop: the reader refills a quarter of the queue at once,
// a few wake-ups a second
// instead of one per Block. (Waiting for half was measured to starve small
// Blocks on a busy machine: the device takes Blocks in bursts, and the reader
// must start refilling early in one.) A consumer makes the system call that
// wakes it only while it sleeps.
//
// How many Blocks the queue may hold (its limit, at most the capacity) and
// the low-water mark can be set by the producer before a stream starts: the
// device takes a whole period's Blocks in one burst, so the Blocks left at the
// mark must outlast a period and the time the reader needs to be scheduled.
// With small Blocks that is many more than three quarters of 48.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "base/futex.h"
#include "playback/block.h"

namespace qz {

class BlockQueue {
  public:
    // Holds up to `limit` Blocks (the whole capacity when 0) until set_limit()
    // says otherwise; storage for `capacity` cells is taken now.
    explicit BlockQueue(std::size_t capacity, std::size_t limit = 0)
        : capacity_(capacity),
          default_limit_(limit == 0 ? capacity : limit),
          cells_(new Cell[capacity]) {
        if (capacity == 0) throw std::invalid_argument("block queue capacity must be at least 1");
        if (default_limit_ > capacity)
            throw std::invalid_argument("block queue limit beyond its capacity");
        for (std::size_t i = 0; i < capacity; ++i)
            cells_[i].seq.store(i, std::memory_order_relaxed);
        set_limit(default_limit_, 0);
    }
    BlockQueue(const BlockQueue&) = delete;
    BlockQueue& operator=(const BlockQueue&) = delete;

    std::size_t capacity() const { return capacity_; }
    // The limit the queue was built with, and the one in force.
    std::size_t default_limit() const { return default_limit_; }
    std::size_t limit() const { return limit_.load(std::memory_order_relaxed); }
    std::size_t low_water() const { return low_water_.load(std::memory_order_relaxed); }

    // The producer's call, while it is not pushing: from now on the queue
    // holds up to `limit` Blocks (clamped to 1..capacity) and a waiting push
    // is woken when it has drained to `low_water` (clamped below the limit;
    // 0: three quarters of the limit).
    void set_limit(std::size_t limit, std::size_t low_water) noexcept {
        limit = limit < 1 ? 1 : limit > capacity_ ? capacity_ : limit;
        if (low_water == 0) low_water = limit * 3 / 4;
        if (low_water >= limit) low_water = limit - 1;
        limit_.store(limit, std::memory_order_relaxed);
        low_water_.store(low_water, std::memory_order_relaxed);
    }

    // Puts `block` at the tail unless the queue is full; never waits. On
    // success `block` holds a spare buffer (possibly empty) for reuse.
    bool try_push(Block& block) noexcept {
        std::size_t pos = tail_.load(std::memory_order_relaxed);
        // Full at the limit; a stale head only makes it look fuller.
        if (pos - head_.load(std::memory_order_acquire) >= limit_.load(std::memory_order_relaxed))
            return false;
        for (;;) {
            Cell& cell = cells_[pos % capacity_];
            const std::size_t seq = cell.seq.load(std::memory_order_acquire);
            const auto diff = static_cast<std::ptrdiff_t>(seq - pos);
            if (diff == 0) {
                if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    swap(cell.block, block);
                    cell.seq.store(pos + 1, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                return false;  // the cell still holds an unconsumed Block: full
            } else {
                pos = tail_.load(std::memory_order_relaxed);
            }
        }
    }

    // Puts `block` at the tail, waiting while the queue is full. Returns when
    // the Block is in: once it has had to wait, that is when the queue has
    // drained to its low-water mark, or after a clear().
    void push(Block& block) {
        for (;;) {
            const std::uint32_t seen = drained_.load(std::memory_order_acquire);
            if (try_push(block)) return;
            // Said before the last look, so that a consumer that drains the
            // queue from here on either sees it and wakes us, or has moved
            // the counter before we sleep (and the kernel then refuses to).
            sleeping_.store(true, std::memory_order_seq_cst);
            if (drained_.load(std::memory_order_seq_cst) == seen) futex::wait(drained_, seen);
            sleeping_.store(false, std::memory_order_relaxed);
        }
    }

    // As push(), but gives up (false, `block` kept) when `unless` holds, looked
    // at before each wait and whenever wake_producer() is called.
    bool push_unless(Block& block, const std::atomic<bool>& unless) {
        for (;;) {
            const std::uint32_t seen = drained_.load(std::memory_order_acquire);
            if (unless.load(std::memory_order_seq_cst)) return false;
            if (try_push(block)) return true;
            sleeping_.store(true, std::memory_order_seq_cst);
            if (drained_.load(std::memory_order_seq_cst) == seen) futex::wait(drained_, seen);
            sleeping_.store(false, std::memory_order_relaxed);
        }
    }

    // Makes a waiting push look again at once. Any thread; never waits.
    void wake_producer() noexcept {
        drained_.fetch_add(1, std::memory_order_seq_cst);
        futex::wake_all(drained_);
    }

    // Takes the head Block into `out` unless the queue is empty; never waits.
    // The buffer that `out` held goes back into the queue for reuse.
    bool try_pop(Block& out) noexcept {
        std::size_t pos = head_.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = cells_[pos % capacity_];
            const std::size_t seq = cell.seq.load(std::memory_order_acquire);
            const auto diff = static_cast<std::ptrdiff_t>(seq - (pos + 1));
            if (diff == 0) {
                if (head_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    swap(cell.block, out);
                    cell.seq.store(pos + capacity_, std::memory_order_release);
                    // Only the pop that leaves the queue at the low-water mark
                    // wakes a waiting producer; a draining queue passes that
                    // size once, since the producer adds nothing meanwhile.
                    if (tail_.load(std::memory_order_relaxed) - (pos + 1) ==
                        low_water_.load(std::memory_order_relaxed)) {
                        drained_.fetch_add(1, std::memory_order_seq_cst);
                        if (sleeping_.load(std::memory_order_seq_cst)) futex::wake_one(drained_);
                    }
                    return true;
                }
            } else if (diff < 0) {
                return false;  // empty
            } else {
                pos = head_.load(std::memory_order_relaxed);
            }
        }
    }

    // Takes every Block out without waiting; returns how many it took. Safe
    // while the callback pops and while the producer pushes. The buffers taken
    // are freed here, on the caller's thread.
    std::size_t clear() {
        std::size_t taken = 0;
        Block spare;
        while (try_pop(spare)) {
            ++taken;
            spare = Block();
        }
        // Wake a producer even when nothing was taken, so a waiting push looks
        // again.
        drained_.fetch_add(1, std::memory_order_seq_cst);
        futex::wake_all(drained_);
        return taken;
    }

    // Number of queued Blocks; exact only while no other thread acts on the
    // queue, an estimate otherwise.
    std::size_t size_approx() const noexcept {
        const std::size_t tail = tail_.load(std::memory_order_acquire);
        const std::size_t head = head_.load(std::memory_order_acquire);
        return tail >= head ? tail - head : 0;
    }
    bool empty_approx() const noexcept { return size_approx() == 0; }

  private:
    struct Cell {
        std::atomic<std::size_t> seq{0};
        Block block;
    };

    static constexpr std::size_t kLine = 64;  // keeps the three counters on their own cache lines

    const std::size_t capacity_;
    const std::size_t default_limit_;
    std::unique_ptr<Cell[]> cells_;
    std::atomic<std::size_t> limit_{0};      // Blocks held at most
    std::atomic<std::size_t> low_water_{0};  // wakes a waiting push
    alignas(kLine) std::atomic<std::size_t> tail_{0};
    alignas(kLine) std::atomic<std::size_t> head_{0};
    alignas(kLine) std::atomic<std::uint32_t> drained_{0};  // low-water passes and clears
    std::atomic<bool> sleeping_{false};                     // the producer is in push()'s wait
};

}  // namespace qz
