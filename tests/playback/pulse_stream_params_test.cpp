// The PulseAudio streaming engine's table of player block sizes and frames
// per block, by platform and channel count.

#include <gtest/gtest.h>

#include <optional>

#include "playback/pulse_engines.h"

namespace qz {
namespace {

// One row of the table: the platform and channel count asked for, and the player block and frames
// per block expected back.
struct ParamsCase {
    const char* name;
    StreamPlatform platform;
    unsigned channels;
    int player_block;
    std::size_t frames_per_block;
};

class PulseStreamParamsTable : public testing::TestWithParam<ParamsCase> {};

TEST_P(PulseStreamParamsTable, GivesTheBlockSizes) {
    const ParamsCase& c = GetParam();
    const auto p = pulse_stream_params(c.platform, c.channels);
    // Every listed row must have an entry; a missing one ends the test before the optional is
    // read.
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->player_block, c.player_block);
    EXPECT_EQ(p->frames_per_block, c.frames_per_block);
}

// Linux and Windows differ only at four channels, with 16384 against 4096 frames per block. Six
// channels take a 12000 player block on both, and Other gives 512 and 256 whatever the count.
INSTANTIATE_TEST_SUITE_P(
    Rows, PulseStreamParamsTable,
    testing::Values(ParamsCase{"Linux2", StreamPlatform::Linux, 2, 8192, 4096},
                    ParamsCase{"Linux4", StreamPlatform::Linux, 4, 8192, 16384},
                    ParamsCase{"Linux6", StreamPlatform::Linux, 6, 12000, 8192},
                    ParamsCase{"Windows2", StreamPlatform::Windows, 2, 8192, 4096},
                    ParamsCase{"Windows4", StreamPlatform::Windows, 4, 8192, 4096},
                    ParamsCase{"Windows6", StreamPlatform::Windows, 6, 12000, 8192},
                    ParamsCase{"Other2", StreamPlatform::Other, 2, 512, 256},
                    ParamsCase{"Other4", StreamPlatform::Other, 4, 512, 256},
                    ParamsCase{"Other6", StreamPlatform::Other, 6, 512, 256}),
    [](const testing::TestParamInfo<ParamsCase>& row) { return row.param.name; });

// Counts other than 2, 4 and 6 give no entry on Linux or Other; Windows is not asked here.
TEST(PulseStreamParams, NoEntryForOtherChannelCounts) {
    for (unsigned channels : {0u, 1u, 3u, 5u, 8u}) {
        EXPECT_FALSE(pulse_stream_params(StreamPlatform::Linux, channels).has_value()) << channels;
        EXPECT_FALSE(pulse_stream_params(StreamPlatform::Other, channels).has_value()) << channels;
    }
}

TEST(PulseStreamParams, ThisBuildIsLinux) {
#if defined(__linux__)
    EXPECT_EQ(this_platform(), StreamPlatform::Linux);
#endif
}

}  // namespace
}  // namespace qz
