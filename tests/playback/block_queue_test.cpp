#include "playback/block_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace qz {
namespace {

// A Block that carries one number, to follow it through the queue.
Block tagged(double tag) {
    Block b(1, 1);
    b.samples[0] = tag;
    return b;
}

// Fills `q` to capacity with Blocks tagged 0, 1, 2 ...
void fill(BlockQueue& q) {
    for (std::size_t i = 0; i < q.capacity(); ++i) {
        Block b = tagged(static_cast<double>(i));
        ASSERT_TRUE(q.try_push(b)) << i;
    }
}

TEST(BlockQueue, CapacityIsFixedAndFullQueueRefusesWithoutWaiting) {
    BlockQueue q(48);
    EXPECT_EQ(q.capacity(), 48u);
    fill(q);
    Block extra = tagged(99);
    EXPECT_FALSE(q.try_push(extra));
    EXPECT_EQ(extra.samples[0], 99.0) << "a refused Block stays with the caller";
    EXPECT_EQ(q.size_approx(), 48u);
}

TEST(BlockQueue, EmptyQueueRefusesPopWithoutWaiting) {
    BlockQueue q(3);
    Block out = tagged(7);
    EXPECT_FALSE(q.try_pop(out));
    EXPECT_EQ(out.samples[0], 7.0);
}

TEST(BlockQueue, KeepsOrderThroughManyWraparounds) {
    BlockQueue q(5);
    double next_in = 0, next_out = 0;
    // Uneven bursts so head and tail wrap at different cells.
    for (int round = 0; round < 40; ++round) {
        const int pushes = 1 + round % 5;
        for (int i = 0; i < pushes; ++i) {
            Block b = tagged(next_in);
            if (!q.try_push(b)) break;
            ++next_in;
        }
        const int pops = 1 + (round * 3) % 4;
        for (int i = 0; i < pops; ++i) {
            Block out;
            if (!q.try_pop(out)) break;
            ASSERT_EQ(out.samples[0], next_out);
            ++next_out;
        }
    }
    Block out;
    while (q.try_pop(out)) {
        ASSERT_EQ(out.samples[0], next_out);
        ++next_out;
    }
    EXPECT_EQ(next_in, next_out);
    EXPECT_GT(next_out, 25.0);
}

TEST(BlockQueue, BuffersCirculateInsteadOfBeingReallocated) {
    BlockQueue q(1);
    Block consumer(256, 4);
    const double* consumer_buffer = consumer.samples.data();
    Block producer(256, 4);
    const double* producer_buffer = producer.samples.data();
    ASSERT_TRUE(q.try_push(producer));
    ASSERT_TRUE(q.try_pop(consumer));
    EXPECT_EQ(consumer.samples.data(), producer_buffer);
    // The consumer's old buffer waits in the cell; the next push gets it back.
    Block again(256, 4);
    ASSERT_TRUE(q.try_push(again));
    EXPECT_EQ(again.samples.data(), consumer_buffer);
}

TEST(BlockQueue, ClearEmptiesAndWakesAWaitingPush) {
    BlockQueue q(4);
    fill(q);
    std::atomic<bool> pushed{false};
    std::thread producer([&] {
        Block b = tagged(100);
        q.push(b);  // full: waits until clear() makes room
        pushed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(pushed.load());
    const std::size_t taken = q.clear();
    producer.join();
    EXPECT_TRUE(pushed.load());
    // The waiting push lands while the queue is being emptied or just after:
    // either way each of the five Blocks is taken exactly once, the new one last.
    Block out;
    std::size_t left = 0;
    while (q.try_pop(out)) {
        EXPECT_EQ(out.samples[0], 100.0);
        ++left;
    }
    EXPECT_GE(taken, 4u);
    EXPECT_EQ(taken + left, 5u);
}

// A producer asleep on a full queue is not woken pop by pop, only when the
// queue has drained to its low-water mark; then its Block goes in, after the
// others. A queue can hold fewer Blocks than its capacity, with a mark of its
// own (a stream of small Blocks sets them from the device period).
struct LowWaterCase {
    const char* name;
    std::size_t capacity;
    std::size_t limit;      // 0: the capacity
    std::size_t low_water;  // given to set_limit; 0: three quarters
    std::size_t wakes_at;   // Blocks left when the producer is woken
};
class LowWater : public ::testing::TestWithParam<LowWaterCase> {};

TEST_P(LowWater, WaitingPushWakesAtLowWaterNotAtEveryPop) {
    const LowWaterCase& c = GetParam();
    BlockQueue q(c.capacity);
    if (c.limit != 0) q.set_limit(c.limit, c.low_water);
    const std::size_t full = c.limit != 0 ? c.limit : c.capacity;
    EXPECT_EQ(q.limit(), full);
    EXPECT_EQ(q.low_water(), c.wakes_at);
    // Twice round, so that the limit holds after the cells have wrapped.
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < full; ++i) {
            Block b = tagged(static_cast<double>(i));
            ASSERT_TRUE(q.try_push(b)) << i;
        }
        Block extra = tagged(-1);
        ASSERT_FALSE(q.try_push(extra)) << "full at its limit";
        std::atomic<bool> pushed{false};
        std::thread producer([&] {
            Block b = tagged(1000);
            q.push(b);
            pushed = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // asleep by now
        Block out;
        while (q.size_approx() > c.wakes_at + 1) ASSERT_TRUE(q.try_pop(out));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(pushed.load()) << "woken before the queue reached its low-water mark";
        ASSERT_TRUE(q.try_pop(out));  // at the mark
        producer.join();
        EXPECT_TRUE(pushed.load());
        ASSERT_EQ(q.size_approx(), c.wakes_at + 1);
        double last = -1;
        while (q.try_pop(out)) {
            EXPECT_GT(out.samples[0], last) << "out of order";
            last = out.samples[0];
        }
        EXPECT_EQ(last, 1000.0) << "the waiting Block went in last";
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, LowWater,
                         ::testing::Values(LowWaterCase{"whole_capacity", 16, 0, 0, 12},
                                           LowWaterCase{"limit_below_capacity", 64, 40, 30, 30},
                                           LowWaterCase{"default_mark_of_a_limit", 64, 20, 0, 15},
                                           LowWaterCase{"mark_clamped_below_limit", 8, 6, 9, 5}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(BlockQueue, ProducerAndConsumerThreadsPassEveryBlockInOrder) {
    constexpr int kBlocks = 20000;
    BlockQueue q(48);
    std::thread producer([&] {
        for (int i = 0; i < kBlocks; ++i) {
            Block b = tagged(i);
            q.push(b);
        }
    });
    int expected = 0;
    Block out;
    while (expected < kBlocks) {
        if (q.try_pop(out)) {
            ASSERT_EQ(out.samples[0], expected);
            ++expected;
        } else {
            std::this_thread::yield();
        }
    }
    producer.join();
    EXPECT_FALSE(q.try_pop(out));
}

// Stop empties the queue while the callback takes from it: every Block goes to
// exactly one of them, none twice, none lost.
TEST(BlockQueue, ClearRacingAConsumerTakesEachBlockOnce) {
    constexpr int kBlocks = 20000;
    BlockQueue q(48);
    std::atomic<bool> done{false};
    std::vector<int> seen(kBlocks, 0);
    std::atomic<long long> cleared{0};
    std::thread producer([&] {
        for (int i = 0; i < kBlocks; ++i) {
            Block b = tagged(i);
            q.push(b);
        }
        done = true;
    });
    std::thread stopper([&] {
        while (!done.load()) {
            cleared += static_cast<long long>(q.clear());
            std::this_thread::yield();
        }
    });
    Block out;
    double last = -1;
    long long popped = 0;
    while (!done.load() || !q.empty_approx()) {
        if (q.try_pop(out)) {
            const double tag = out.samples[0];
            ASSERT_GT(tag, last) << "the consumer's Blocks keep their order";
            last = tag;
            ++seen[static_cast<std::size_t>(tag)];
            ++popped;
        }
    }
    producer.join();
    stopper.join();
    cleared += static_cast<long long>(q.clear());
    EXPECT_EQ(popped + cleared.load(), kBlocks);
    for (int i = 0; i < kBlocks; ++i) ASSERT_LE(seen[static_cast<std::size_t>(i)], 1) << i;
}

}  // namespace
}  // namespace qz
