// The meaning of a .qolm file's channels (front, rear and side pairs): the
// WAV channel mask that says so, and where a WAV input's channels go by the
// mask it carries.

#include "format/qolm_channels.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace qz::qolm {
namespace {

TEST(ChannelMask, ThePairsOfEachChannelCount) {
    EXPECT_EQ(channel_mask(2), kSpeakerFrontLeft | kSpeakerFrontRight);
    EXPECT_EQ(channel_mask(4), 0x33u);
    EXPECT_EQ(channel_mask(6), 0x633u);
    EXPECT_EQ(channel_mask(3), 0u);
    EXPECT_EQ(channel_mask(8), 0u);
}

struct PlacementCase {
    const char* name;
    std::uint32_t mask;
    unsigned channels;
    std::vector<unsigned> order;
    std::vector<std::string> displaced;
    std::vector<unsigned> displaced_to;
    friend void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }
};

class Placement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, EachInputChannelTakesItsPlace) {
    const PlacementCase& c = GetParam();
    const ChannelPlacement p = place_channels(c.mask, c.channels);
    EXPECT_EQ(p.order, c.order);
    EXPECT_EQ(p.displaced, c.displaced);
    EXPECT_EQ(p.displaced_to, c.displaced_to);
}

INSTANTIATE_TEST_SUITE_P(
    Masks, Placement,
    ::testing::Values(PlacementCase{"quad_is_the_files_order", 0x33, 4, {}, {}, {}},
                      PlacementCase{"three_pairs_are_the_files_order", 0x633, 6, {}, {}, {}},
                      // 5.1 (FL FR FC LFE BL BR): the rear pair to 3-4, centre and LFE to 5-6.
                      PlacementCase{
                          "five_one", 0x3F, 6, {0, 1, 4, 5, 2, 3}, {"front centre", "LFE"}, {5, 6}},
                      // 5.1 with side speakers (FL FR FC LFE SL SR): the side pair is in
                      // place, centre and LFE take the rear places.
                      PlacementCase{"five_one_side", 0x60F, 6, {}, {"front centre", "LFE"}, {3, 4}},
                      // Four channels on the side pair: they take the rear places.
                      PlacementCase{"quad_side", 0x603, 4, {}, {"side left", "side right"}, {3, 4}},
                      // No positions known: the input's order.
                      PlacementCase{"no_mask", 0, 6, {}, {}, {}},
                      PlacementCase{"mask_naming_too_few", 0x33, 6, {}, {}, {}},
                      PlacementCase{"mask_naming_too_many", 0x3F, 4, {}, {}, {}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qz::qolm
