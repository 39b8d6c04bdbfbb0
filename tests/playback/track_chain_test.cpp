// The reading side of queue playback: tracks of one format follow each other
// inside the same Blocks on one timeline; another format ends the reading;
// a seek back into a track read earlier reads it again and goes on from there.

#include "playback/track_chain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/context.h"
#include "playback/sample_decoding.h"
#include "support/qolm_builder.h"
#include "support/recording_ui_bridge.h"

namespace qz {
namespace {

struct Track {
    EngineArgs args;
    std::vector<double> values;  // what it decodes to, frame-major
};

// A 2-channel track whose samples are `base` + their index.
Track make_track(const std::string& name, unsigned depth, std::uint32_t rate, std::size_t frames,
                 std::int32_t base) {
    test::QolmSpec spec;
    spec.bit_depth = static_cast<std::uint16_t>(depth);
    spec.rate = rate;
    std::vector<std::int32_t> samples;
    Track t;
    for (std::size_t i = 0; i < frames * 2; ++i) {
        samples.push_back(base + static_cast<std::int32_t>(i));
        t.values.push_back((base + static_cast<double>(i)) / half_scale(depth));
    }
    spec.frames = test::sample_bytes(samples, depth);
    t.args = {test::write_temp_file(name, test::build_qolm(spec)), rate, depth, 2, 50};
    return t;
}

class Chain : public ::testing::Test {
  protected:
    TrackChain chain_for(const Track& first) {
        return TrackChain(
            first.args, [this](const std::string& p) { return next_queued_track(ctx, p); },
            [this](const TrackChain::Segment& s) { starts.push_back(s.start); });
    }
    // Reads the rest in Blocks of `n`, checking that Block::first runs on.
    std::vector<double> read_all(TrackChain& chain, std::size_t n, std::uint64_t from) {
        std::vector<double> out;
        Block block;
        for (;;) {
            const std::size_t got = chain.read_block(block, n, 1.0);
            EXPECT_EQ(block.first, static_cast<std::int64_t>(from));
            from += got;
            out.insert(out.end(), block.samples.begin(),
                       block.samples.begin() + static_cast<std::ptrdiff_t>(got * 2));
            if (got < n) return out;
        }
    }

    test::RecordingUiBridge ui;
    AppContext ctx{ui};
    std::vector<std::uint64_t> starts;
};

TEST_F(Chain, SameFormatTracksFollowInsideBlocksAndAnotherFormatEndsIt) {
    const Track a = make_track("ca.qolm", 16, 44100, 5, 100);
    const Track b = make_track("cb.qolm", 24, 44100, 3, 70000);  // another depth only
    const Track c = make_track("cc.qolm", 16, 44100, 4, 300);
    const Track d = make_track("cd.qolm", 16, 48000, 4, 400);  // another rate
    ctx.queue.add({a.args.path, b.args.path, c.args.path, d.args.path});
    TrackChain chain = chain_for(a);
    std::vector<double> expected = a.values;
    expected.insert(expected.end(), b.values.begin(), b.values.end());
    expected.insert(expected.end(), c.values.begin(), c.values.end());
    EXPECT_EQ(read_all(chain, 4, 0), expected);
    EXPECT_EQ(starts, (std::vector<std::uint64_t>{0, 5, 8}));
    ASSERT_TRUE(chain.reopen().has_value());
    EXPECT_EQ(chain.reopen()->path, d.args.path);
    EXPECT_EQ(ctx.queue.position(), 3u);
}

TEST_F(Chain, SeekBackIntoTheSoundingTrackReadsOnFromThere) {
    const Track a = make_track("sa.qolm", 16, 44100, 6, 10);
    const Track b = make_track("sb.qolm", 16, 44100, 6, 500);
    ctx.queue.add({a.args.path, b.args.path});
    TrackChain chain = chain_for(a);
    Block block;
    ASSERT_EQ(chain.read_block(block, 8, 1.0), 8u);  // into b already
    EXPECT_EQ(ctx.queue.position(), 1u);
    chain.seek(4);  // a's frame 4, still sounding
    std::vector<double> expected(a.values.begin() + 8, a.values.end());
    expected.insert(expected.end(), b.values.begin(), b.values.end());
    EXPECT_EQ(read_all(chain, 5, 4), expected);
    EXPECT_EQ(starts, (std::vector<std::uint64_t>{0, 6, 6}));
    EXPECT_FALSE(chain.reopen().has_value());
}

TEST_F(Chain, AFileOutsideTheQueueEndsAlone) {
    const Track a = make_track("oa.qolm", 16, 44100, 3, 1);
    const Track b = make_track("ob.qolm", 16, 44100, 3, 2);
    ctx.queue.add({b.args.path});
    ctx.queue.set_loop(LoopMode::Playlist);
    TrackChain chain = chain_for(a);
    EXPECT_EQ(read_all(chain, 2, 0), a.values);
    EXPECT_FALSE(chain.reopen().has_value());
}

}  // namespace
}  // namespace qz
