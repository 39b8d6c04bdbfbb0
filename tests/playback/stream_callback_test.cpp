/*
 * Drives the stream callback doqolmstream00 directly, one period at a time, against a real
 * BlockQueue and StreamShared, then reads the output buffer and the shared counters. Each test
 * sets up state by queueing Blocks, raising the pause atomic or setting flags on shared, and then
 * calls period(). After that it checks out, starved, underflows, ended and tail_periods. The
 * output starts filled with 9.0, so a period that writes nothing never passes as silence.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "output/portaudio_stream.h"
#include "playback/block_queue.h"

namespace qz {
namespace {

using Result = PaCallbackStream::Result;

class StreamCallback : public ::testing::Test {
  protected:
    // One period is 4 frames of 2 channels, so out holds 8 samples.
    static constexpr std::size_t kFrames = 4;
    static constexpr std::size_t kChannels = 2;
    BlockQueue q{48};
    std::atomic<bool> pauser{false};
    // StreamShared is built from q and pauser, so those two must stay declared above it; members
    // are constructed in declaration order.
    StreamShared shared{q, pauser, kFrames, kChannels};
    // Pre-filled with 9.0 so that silent() only passes when the callback wrote zeros into every
    // sample.
    std::vector<float> out = std::vector<float>(kFrames * kChannels, 9.0f);

    void queue_block(double first) {
        Block b(kFrames, kChannels);
        // Samples rise by 0.01 from first, so each one can be told apart: first 0.5 gives 0.5,
        // 0.51, and so on up to 0.57.
        for (std::size_t i = 0; i < b.samples.size(); ++i)
            b.samples[i] = first + 0.01 * static_cast<double>(i);
        ASSERT_TRUE(q.try_push(b));
    }
    Result period(bool underflow = false) {
        // Asks for kFrames frames and passes &shared as the callback's user data.
        return doqolmstream00(out.data(), kFrames, underflow, &shared);
    }
    bool silent() const {
        for (float v : out) {
            if (v != 0.0f) return false;
        }
        return true;
    }
};

TEST_F(StreamCallback, CopiesOneBlockPerPeriodAsFloat) {
    queue_block(0.5);
    queue_block(-0.5);
    ASSERT_EQ(period(), Result::Continue);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // The expected value goes through the same double-to-float cast as the callback's copy, so
        // exact equality holds.
        EXPECT_EQ(out[i], static_cast<float>(0.5 + 0.01 * static_cast<double>(i)));
    }
    ASSERT_EQ(period(), Result::Continue);
    // The second period takes the next Block in push order.
    EXPECT_EQ(out[0], -0.5f);
    EXPECT_TRUE(q.empty_approx());
}

// A pause holds the track: the paused period is silent, takes no Block and is
// no underrun; the next period plays the Block that was next.
TEST_F(StreamCallback, PausedPeriodIsSilentAndTakesNothing) {
    queue_block(0.5);
    queue_block(0.25);
    pauser = true;
    EXPECT_EQ(period(), Result::Continue);
    EXPECT_TRUE(silent());
    EXPECT_EQ(shared.starved.load(), 0u);
    pauser = false;
    EXPECT_EQ(period(), Result::Continue);
    EXPECT_EQ(out[0], 0.5f) << "the track moved on while paused";
}

// A seek empties the queue on purpose: the periods until the writer's next
// Block are silent but no underrun; an empty queue after that is one again.
TEST_F(StreamCallback, EmptyQueueWhileRefillingAfterASeekIsNoUnderrun) {
    shared.refilling = true;
    EXPECT_EQ(period(), Result::Continue);
    EXPECT_TRUE(silent());
    EXPECT_EQ(shared.starved.load(), 0u);
    queue_block(0.5);
    EXPECT_EQ(period(), Result::Continue);
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(period(), Result::Continue);
    // Once a Block has been taken, the refilling state no longer covers an empty queue, so this
    // period counts as one underrun.
    EXPECT_EQ(shared.starved.load(), 1u);
}

TEST_F(StreamCallback, EmptyQueueWhileReadingIsAnUnderrunNotTheEnd) {
    EXPECT_EQ(period(), Result::Continue);
    EXPECT_TRUE(silent());
    EXPECT_EQ(shared.starved.load(), 1u);
    EXPECT_FALSE(shared.ended.load());
    queue_block(0.75);
    EXPECT_EQ(period(), Result::Continue);
    EXPECT_EQ(out[0], 0.75f) << "playback goes on when Blocks arrive";
}

TEST_F(StreamCallback, EmptyQueueAfterTheLastBlockIsTheEndPlayedOutInSilence) {
    queue_block(0.5);
    shared.reader_done = true;
    EXPECT_EQ(period(), Result::Continue) << "queued Blocks play first";
    EXPECT_FALSE(shared.ended.load());
    EXPECT_EQ(period(), Result::Continue);
    EXPECT_TRUE(silent());
    EXPECT_TRUE(shared.ended.load());
    EXPECT_EQ(period(), Result::Continue);
    // Both silent periods after the last Block are counted: the one that found the end and the one
    // after it.
    EXPECT_EQ(shared.tail_periods.load(), 2u) << "the engine counts the silence played out";
    EXPECT_EQ(shared.starved.load(), 0u) << "the end is no underrun";
}

TEST_F(StreamCallback, LeadInIsSilenceBeforeTheFirstBlock) {
    shared.lead_periods = 2;
    queue_block(0.5);
    EXPECT_EQ(period(), Result::Continue);
    EXPECT_TRUE(silent());
    EXPECT_EQ(period(), Result::Continue);
    EXPECT_TRUE(silent());
    // The second Block pushed was never consumed, so one remains queued.
    EXPECT_EQ(q.size_approx(), 1u) << "the lead-in takes no Block";
    EXPECT_EQ(period(), Result::Continue);
    EXPECT_EQ(out[0], 0.5f);
}

TEST_F(StreamCallback, CountsUnderflowFlagsAndGoesOn) {
    queue_block(0.5);
    EXPECT_EQ(period(true), Result::Continue);
    EXPECT_EQ(shared.underflows.load(), 1u);
    EXPECT_EQ(out[0], 0.5f);
}

TEST_F(StreamCallback, BlockOfAnotherShapeIsCutOrPaddedWithSilence) {
    Block small(2, 1);
    small.samples = {0.5, 0.25};
    ASSERT_TRUE(q.try_push(small));
    EXPECT_EQ(period(), Result::Continue);
    // A 2-frame mono Block in a 4-frame stereo period puts each frame's sample in channel 0.
    // Channel 1 and frames 2 and 3 are zero.
    EXPECT_EQ(out, (std::vector<float>{0.5f, 0, 0.25f, 0, 0, 0, 0, 0}));
}

TEST_F(StreamCallback, FinishedNotificationIsAOneShotEvent) {
    EXPECT_FALSE(shared.finished.load());
    // Raises finished without touching any other shared state the test reads.
    doqolmstream00_finished(&shared);
    EXPECT_TRUE(shared.finished.load());
}

}  // namespace
}  // namespace qz
