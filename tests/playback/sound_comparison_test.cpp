// The aligned comparison that the real-sound tests judge recordings with,
// on small recordings made up here: a late frame must pass where lateness is
// allowed, and every wrong, repeated or missing frame must be counted.

#include "support/sound_comparison.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/playback_fixture.h"

namespace qz {
namespace {

using test::compare_aligned;
using test::ExpectedSound;
using test::Recording;
using test::SoundComparison;

constexpr std::size_t kFrames = 400;
// The sink has three channels, one more than the file, so any sound on channel 2 counts as a wrong
// sample.
constexpr int kSinkChannels = 3;

// A 2-channel 16-bit file as the tests play it, on sink channels 0 and 1 of
// three; sink channel 2 stays silent.
test::TestFile small_file(std::size_t frames = kFrames, unsigned depth = 16) {
    test::TestFile f;
    f.channels = 2;
    f.depth = depth;
    f.ints = test::test_signal(frames, f.channels, depth, 9);
    return f;
}

// A piece of a made-up recording: expected frames [from, to), or silence.
struct Piece {
    std::size_t from = 0;
    std::size_t to = 0;
    std::size_t silence = 0;
};
// A piece with both parts writes its silence before its frames; frames() and silence() each fill
// only one part.
Piece frames(std::size_t from, std::size_t to) { return {from, to, 0}; }
Piece silence(std::size_t n) { return {0, 0, n}; }

// One recorded sample set to another value.
struct Change {
    std::size_t frame = 0;  // recorded frame
    int channel = -1;       // -1: none
    float value = 0.0f;
};

// Builds a recording by laying the pieces end to end in the expected sound's channel layout, then
// overwriting at most one sample.
Recording make_recording(const ExpectedSound& e, const std::vector<Piece>& pieces,
                         Change change = {}) {
    Recording r;
    r.channels = e.channels;
    for (const Piece& p : pieces) {
        // Silence is whole frames of zeros, so the frame count is multiplied by the channel count.
        r.samples.insert(r.samples.end(), p.silence * static_cast<std::size_t>(e.channels), 0.0f);
        for (std::size_t f = p.from; f < p.to; ++f) {
            for (int c = 0; c < e.channels; ++c) {
                // Each expected value is narrowed to float, as a recorded sample would be.
                r.samples.push_back(static_cast<float>(e.at(f, c)));
            }
        }
    }
    // The change indexes the recorded frame, silence included: with five frames of silence in
    // front, expected frame 0 is recorded frame 5.
    if (change.channel >= 0) {
        r.samples[change.frame * static_cast<std::size_t>(e.channels) +
                  static_cast<std::size_t>(change.channel)] = change.value;
    }
    return r;
}

// The counts compared in each case; designated initializers in the table leave every count they do
// not name at zero.
struct Counts {
    std::size_t wrong = 0, repeated = 0, missing = 0, at_end = 0, trailing = 0;
    std::size_t gaps = 0, silent = 0, lost = 0;
    // Defaulted equality compares all eight counts, so any unexpected count fails a case.
    bool operator==(const Counts&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const Counts& c) {
        return os << "wrong " << c.wrong << ", repeated " << c.repeated << ", missing " << c.missing
                  << ", trailing " << c.trailing << ", gaps " << c.gaps << ", silent " << c.silent
                  << ", lost " << c.lost;
    }
};

// The silent and lost counts are totals over all gaps. The two-gap recording shows this: 5 + 64 =
// 69 silent frames and 2 + 3 = 5 lost.
Counts counts_of(const SoundComparison& c) {
    return {c.wrong_samples,   c.repeated_frames, c.missing_frames,          c.missing_at_end,
            c.trailing_frames, c.gaps.size(),     c.silent_frames_in_gaps(), c.lost_at_gaps()};
}

// A value no sample of the file has: 16-bit samples are multiples of 2^-15.
constexpr float kOffGrid = 0x1p-20f;

// One recording per row. A row gives the pieces it is made from, an optional changed sample and
// the loss allowed right after a gap. It also gives the counts expected, and whether
// played_in_order passes without lateness allowed and with it.
struct Case {
    const char* name;
    std::vector<Piece> pieces;
    Change change;
    std::size_t max_skip;
    Counts want;
    bool passes;       // when the player reported no underflow
    bool passes_late;  // when it did
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

const std::size_t kBound = test::kMaxLossAtGap;

// A gap is silence inside the sound. Frames skipped right after a gap count as lost up to
// max_skip, and a recording with a gap passes only when lateness is allowed. With a bound of 20,
// resuming at frame 120 after frame 99 loses 20 frames and passes late, while resuming at 121
// makes all 21 missing. A skip with no silence before it is missing, as when frames 128 to 191
// give 64. A frame played again counts as repeated, sound after the last frame counts as trailing,
// and final frames never heard count as at_end even when silence follows.
const Case kCases[] = {
    {"Exact", {silence(30), frames(0, kFrames), silence(50)}, {}, kBound, {}, true, true},
    {"ExactWithNothingAround", {frames(0, kFrames)}, {}, kBound, {}, true, true},
    {"OneGap",
     {silence(10), frames(0, 100), silence(700), frames(100, kFrames), silence(10)},
     {},
     kBound,
     {.gaps = 1, .silent = 700},
     false,
     true},
    {"GapThenShortLoss",
     {frames(0, 100), silence(200), frames(137, kFrames)},
     {},
     kBound,
     {.gaps = 1, .silent = 200, .lost = 37},
     false,
     true},
    {"TwoGapsEachWithLoss",
     {frames(0, 50), silence(5), frames(52, 200), silence(64), frames(203, kFrames)},
     {},
     kBound,
     {.gaps = 2, .silent = 69, .lost = 5},
     false,
     true},
    {"GapThenLossAtTheBound",
     {frames(0, 100), silence(40), frames(120, kFrames)},
     {},
     20,
     {.gaps = 1, .silent = 40, .lost = 20},
     false,
     true},
    {"GapThenLossBeyondTheBoundIsMissing",
     {frames(0, 100), silence(40), frames(121, kFrames)},
     {},
     20,
     {.missing = 21, .gaps = 1, .silent = 40},
     false,
     false},
    {"LossWithoutAGapIsMissing",
     {frames(0, 100), frames(101, kFrames)},
     {},
     kBound,
     {.missing = 1},
     false,
     false},
    {"ABlockDroppedWithoutAGap",
     {frames(0, 128), frames(192, kFrames)},
     {},
     kBound,
     {.missing = 64},
     false,
     false},
    {"WrongSample", {frames(0, kFrames)}, {57, 1, kOffGrid}, kBound, {.wrong = 1}, false, false},
    {"WrongSampleInTheFirstFrame",
     {silence(5), frames(0, kFrames)},
     {5, 0, kOffGrid},
     kBound,
     {.wrong = 1},
     false,
     false},
    {"WrongSampleInTheLastFrame",
     {frames(0, kFrames), silence(5)},
     {kFrames - 1, 1, kOffGrid},
     kBound,
     {.wrong = 1},
     false,
     false},
    {"SoundOnASilentSinkChannel",
     {frames(0, kFrames)},
     {200, 2, 0.5f},
     kBound,
     {.wrong = 1},
     false,
     false},
    {"WrongSampleRightAfterAGap",
     {frames(0, 100), silence(30), frames(100, kFrames)},
     {130, 0, kOffGrid},
     kBound,
     {.wrong = 1, .gaps = 1, .silent = 30},
     false,
     false},
    {"RepeatedFrame",
     {frames(0, 58), frames(57, kFrames)},
     {},
     kBound,
     {.repeated = 1},
     false,
     false},
    {"BlockPlayedAgainAfterAGap",
     {frames(0, 100), silence(30), frames(90, kFrames)},
     {},
     kBound,
     {.repeated = 10, .gaps = 1, .silent = 30},
     false,
     false},
    {"TrailingSound",
     {frames(0, kFrames), silence(20), frames(3, 5)},
     {},
     kBound,
     {.trailing = 2},
     false,
     false},
    {"LastFrameTwice",
     {frames(0, kFrames), frames(kFrames - 1, kFrames)},
     {},
     kBound,
     {.trailing = 1},
     false,
     false},
    {"EndCutOff", {frames(0, kFrames - 20)}, {}, kBound, {.at_end = 20}, false, false},
    {"EndCutOffInsideAGap",
     {frames(0, kFrames - 20), silence(300)},
     {},
     kBound,
     {.at_end = 20},
     false,
     false},
    {"StartLostWithoutAGap",
     {silence(9), frames(5, kFrames)},
     {},
     kBound,
     {.missing = 5},
     false,
     false},
    {"NothingHeard", {silence(100)}, {}, kBound, {.at_end = kFrames}, false, false},
};

class SoundComparisonTable : public testing::TestWithParam<Case> {};

// Builds the expected sound of the default file on three sink channels, records each row's pieces
// and compares them using the row's skip bound. first_fault must be filled exactly when some fault
// was counted.
TEST_P(SoundComparisonTable, CountsWhatWasHeard) {
    const Case& c = GetParam();
    const ExpectedSound e = test::expected_sound(small_file(), kSinkChannels);
    const SoundComparison got =
        compare_aligned(make_recording(e, c.pieces, c.change), e, c.max_skip);
    EXPECT_EQ(counts_of(got), c.want) << got.describe();
    EXPECT_EQ(static_cast<bool>(test::played_in_order(got, false)), c.passes);
    EXPECT_EQ(static_cast<bool>(test::played_in_order(got, true)), c.passes_late);
    EXPECT_EQ(got.first_fault.empty(), got.faults() == 0) << got.first_fault;
}

INSTANTIATE_TEST_SUITE_P(Recordings, SoundComparisonTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& row) { return row.param.name; });

// before_frame is the expected frame that the gap came before, and skipped_frames is how many
// frames were jumped over after it. Those are frames 50 and 51 at the first gap and 200 to 202 at
// the second, so the largest loss is 3.
TEST(SoundComparison, GapsRecordWhereTheyFellAndWhatTheySkipped) {
    const ExpectedSound e = test::expected_sound(small_file(), kSinkChannels);
    const Recording r = make_recording(
        e, {frames(0, 50), silence(5), frames(52, 200), silence(64), frames(203, kFrames)});
    const SoundComparison got = compare_aligned(r, e);
    ASSERT_EQ(got.gaps.size(), 2u);
    EXPECT_EQ(got.gaps[0].before_frame, 50u);
    EXPECT_EQ(got.gaps[0].silent_frames, 5u);
    EXPECT_EQ(got.gaps[0].skipped_frames, 2u);
    EXPECT_EQ(got.gaps[1].before_frame, 200u);
    EXPECT_EQ(got.gaps[1].silent_frames, 64u);
    EXPECT_EQ(got.gaps[1].skipped_frames, 3u);
    EXPECT_EQ(got.largest_loss_at_a_gap(), 3u);
}

// 8-bit stereo has 65,536 possible frames: in a long signal a frame comes
// back by chance, and each value of the key channel many times over. Faults
// are still placed right.
TEST(SoundComparison, ChanceRepeatsOfAFrameDoNotMisplaceTheWalk) {
    const test::TestFile f = small_file(44100, 8);
    const ExpectedSound e = test::expected_sound(f, kSinkChannels);
    struct Row {
        std::vector<Piece> pieces;
        Counts want;
    };
    // Each row alters the signal near frame 30000: one frame is missing, frame 29999 is played
    // twice, or 441 silent frames are followed by a jump from 29999 to 30400. With the default
    // bound, that jump counts as 400 lost.
    const Row rows[] = {
        {{frames(0, 44100)}, {}},
        {{frames(0, 30000), frames(30001, 44100)}, {.missing = 1}},
        {{frames(0, 30000), frames(29999, 44100)}, {.repeated = 1}},
        {{frames(0, 30000), silence(441), frames(30400, 44100)},
         {.gaps = 1, .silent = 441, .lost = 400}},
    };
    for (const Row& row : rows) {
        const SoundComparison got = compare_aligned(make_recording(e, row.pieces), e);
        EXPECT_EQ(counts_of(got), row.want) << got.describe();
    }
}

// With a tolerance (24-bit samples through float32), a sample within it is
// right and one beyond it is wrong.
TEST(SoundComparison, ToleranceDecidesWhatIsWrong) {
    // A 24-bit file compared with a tolerance of 2^-24: a sample 2^-25 off must count as right and
    // one 2^-22 off as wrong.
    const test::TestFile f = small_file(kFrames, 24);
    const ExpectedSound e = test::expected_sound(f, kSinkChannels, {}, 1.0, 0x1p-24);
    const float value = static_cast<float>(e.at(100, 1));
    const struct {
        float recorded;
        std::size_t wrong;
    } rows[] = {{value, 0}, {value + 0x1p-25f, 0}, {value + 0x1p-22f, 1}};
    for (const auto& row : rows) {
        const Recording r = make_recording(e, {frames(0, kFrames)}, {100, 1, row.recorded});
        EXPECT_EQ(compare_aligned(r, e).wrong_samples, row.wrong) << row.recorded;
    }
}

TEST(SoundComparison, ExpectedSoundRoutesAndScalesTheFile) {
    const test::TestFile f = small_file(10);
    // Four sink channels at volume 0.6, with file channel 0 routed to sink 3 and channel 1 to sink
    // 1. Each expected value is the integer / 32768 × 0.6, and the unrouted sinks stay 0.
    const ExpectedSound e = test::expected_sound(f, 4, {3, 1}, 0.6);
    ASSERT_EQ(e.channels, 4);
    ASSERT_EQ(e.frames(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(e.at(i, 3), f.ints[i * 2] / 32768.0 * 0.6);
        EXPECT_EQ(e.at(i, 1), f.ints[i * 2 + 1] / 32768.0 * 0.6);
        EXPECT_EQ(e.at(i, 0), 0.0);
        EXPECT_EQ(e.at(i, 2), 0.0);
    }
    // A route naming only one sink for a two-channel file is refused.
    EXPECT_THROW(test::expected_sound(f, 4, {3}), std::invalid_argument);
}

// Every channel is zero in some frame, so the walk has no channel to key on and the comparison
// refuses the input.
TEST(SoundComparison, NeedsAChannelThatNeverFallsSilent) {
    ExpectedSound e;
    e.channels = 2;
    e.samples = {0.5, 0.0, 0.0, 0.5};  // each channel silent in one frame
    Recording r;
    r.channels = 2;
    r.samples = {0.5f, 0.0f, 0.0f, 0.5f};
    EXPECT_THROW(compare_aligned(r, e), std::invalid_argument);
}

}  // namespace
}  // namespace qz
