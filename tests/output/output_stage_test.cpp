// The fold-down plan: which pairs go where and at what level, none when the
// file fits the device, and the mix itself never passing full scale.

#include "output/output_stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace qz {
namespace {

using Map = std::vector<int>;

struct FoldCase {
    const char* name;
    Map map;  // routing map (empty: channel k on output k)
    int channels;
    int outputs;
    Map folded_map;  // stream channel -> output
    Map target;      // file channel -> stream channel
    std::vector<double> gain;
    std::string line;
};

class FoldPlan : public ::testing::TestWithParam<FoldCase> {};

TEST_P(FoldPlan, PairsGoToTheNearestPairAtTheirShare) {
    const FoldCase& c = GetParam();
    const std::optional<FoldDown> fold = plan_fold_down(c.map, c.channels, c.outputs);
    ASSERT_TRUE(fold);
    EXPECT_EQ(fold->map, c.folded_map);
    EXPECT_EQ(fold->target, c.target);
    EXPECT_EQ(fold->gain, c.gain);
    EXPECT_EQ(fold->line, c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, FoldPlan,
    ::testing::Values(
        FoldCase{"six_on_two",
                 {},
                 6,
                 2,
                 {0, 1},
                 {0, 1, 0, 1, 0, 1},
                 {1.0 / 3, 1.0 / 3, 1.0 / 3, 1.0 / 3, 1.0 / 3, 1.0 / 3},
                 "Folding 6 channels down to 2 outputs: channels 1-2, 3-4 and 5-6 on outputs "
                 "1-2 at -9.5 dB"},
        FoldCase{"four_on_two",
                 {},
                 4,
                 2,
                 {0, 1},
                 {0, 1, 0, 1},
                 {0.5, 0.5, 0.5, 0.5},
                 "Folding 4 channels down to 2 outputs: channels 1-2 and 3-4 on outputs 1-2 at "
                 "-6.0 dB"},
        // The front pair keeps its outputs untouched; the side pair goes to
        // the nearest pair the device has, the rear one.
        FoldCase{"six_on_four",
                 {},
                 6,
                 4,
                 {0, 1, 2, 3},
                 {0, 1, 2, 3, 2, 3},
                 {1.0, 1.0, 0.5, 0.5, 0.5, 0.5},
                 "Folding 6 channels down to 4 outputs: channels 1-2 on outputs 1-2 as they are; "
                 "channels 3-4 and 5-6 on outputs 3-4 at -6.0 dB"},
        // A saved map that sends the front pair to outputs 7-8 of a stereo
        // device.
        FoldCase{"mapped_two_on_two",
                 {6, 7},
                 2,
                 2,
                 {0, 1},
                 {0, 1},
                 {1.0, 1.0},
                 "Folding 2 channels down to 2 outputs: channels 1-2 on outputs 1-2 as they are"},
        FoldCase{"mapped_six_on_four",
                 {4, 5, 0, 1, 2, 3},
                 6,
                 4,
                 {0, 1, 2, 3},
                 {2, 3, 0, 1, 2, 3},
                 {0.5, 0.5, 1.0, 1.0, 0.5, 0.5},
                 "Folding 6 channels down to 4 outputs: channels 3-4 on outputs 1-2 as they are; "
                 "channels 1-2 and 5-6 on outputs 3-4 at -6.0 dB"},
        FoldCase{"two_on_one",
                 {},
                 2,
                 1,
                 {0},
                 {0, 0},
                 {0.5, 0.5},
                 "Folding 2 channels down to 1 output: channels 1-2 on output 1 at -6.0 dB"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(FoldPlan, FileThatFitsIsLeftAlone) {
    EXPECT_FALSE(plan_fold_down({}, 2, 2));
    EXPECT_FALSE(plan_fold_down({}, 6, 8));
    EXPECT_FALSE(plan_fold_down({1, 0, 3, 2}, 4, 4));
    EXPECT_FALSE(plan_fold_down({}, 6, 0)) << "a device without outputs is the back end's error";
}

TEST(FoldMix, FullScaleOnEveryChannelNeverPassesFullScale) {
    for (int outputs : {1, 2, 4}) {
        const std::optional<FoldDown> fold = plan_fold_down({}, 6, outputs);
        ASSERT_TRUE(fold);
        // Worst case: every channel at full scale, same sign.
        const std::vector<float> in(6, 1.0f);
        std::vector<float> out(fold->out_channels(), 9.0f);
        fold->apply(in.data(), out.data(), 1);
        // Full scale reached on every output, and never passed.
        for (float v : out) EXPECT_NEAR(v, 1.0f, 1e-6f) << outputs << " outputs";
    }
    // An untouched pair is the file's samples exactly.
    const std::optional<FoldDown> fold = plan_fold_down({}, 6, 4);
    const std::vector<double> in{0.123456789, -0.5, 0.25, 0.25, -0.25, 0.75};
    std::vector<double> out(4);
    fold->apply(in.data(), out.data(), 1);
    EXPECT_EQ(out[0], in[0]);
    EXPECT_EQ(out[1], in[1]);
    EXPECT_DOUBLE_EQ(out[2], 0.5 * 0.25 + 0.5 * -0.25);
    EXPECT_DOUBLE_EQ(out[3], 0.5 * 0.25 + 0.5 * 0.75);
}

}  // namespace
}  // namespace qz
