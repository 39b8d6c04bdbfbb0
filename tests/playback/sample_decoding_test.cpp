/*
 * Tests for turning stored samples into doubles: a signed big-endian integer of 8, 16 or 24 bits
 * is divided by half_scale of its depth and then multiplied by the volume. The one-sample
 * decode_sample and the bulk SampleDecoder must give the same bits. The test writer's bytes must
 * decode back to their integer. Depths other than 8, 16 and 24 must throw UnsupportedBitDepth, and
 * a sample cut short must read as a shorter integer.
 */
#include "playback/sample_decoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/playback_fixture.h"
#include "support/qolm_builder.h"

namespace qz {
namespace {

struct BoundaryCase {
    const char* name;
    unsigned depth;
    std::vector<unsigned char> bytes;
    std::int32_t integer;  // the stored integer
    double expected;       // at volume 1.0
};

class SampleBoundaries : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(SampleBoundaries, DecodesToIntegerOverHalfScale) {
    const BoundaryCase& c = GetParam();
    const double h = half_scale(c.depth);
    EXPECT_EQ(decode_sample(c.bytes.data(), static_cast<int>(c.bytes.size()), h, 1.0), c.expected);
    SampleDecoder decoder(c.depth);
    // Filled with 99 beforehand, so a decoder that writes nothing cannot pass by luck.
    double bulk = 99.0;
    decoder.decode(c.bytes.data(), 1, 1.0, &bulk);
    EXPECT_EQ(bulk, c.expected);
    // Round trip: the writer's bytes for the integer decode back to it.
    const auto written = test::sample_bytes({c.integer}, c.depth);
    EXPECT_EQ(written, c.bytes);
    // Multiplying back by the half scale must recover the integer exactly; for the 16-bit max,
    // 0.999969482421875 × 32768 = 32767.
    EXPECT_EQ(bulk * h, static_cast<double>(c.integer));
}

// Bytes are big-endian with the sign in the first byte: {0xFF, 0xFF} is -1 and {0x00, 0x01} is 1.
// At 16 and 24 bits the values span -1 up to just below 1. At 8 bits the divisor is 128.5, so
// neither end reaches 1.
INSTANTIATE_TEST_SUITE_P(
    AllDepths, SampleBoundaries,
    ::testing::Values(BoundaryCase{"d8_min", 8, {0x80}, -128, -128.0 / 128.5},
                      BoundaryCase{"d8_minus1", 8, {0xFF}, -1, -1.0 / 128.5},
                      BoundaryCase{"d8_zero", 8, {0x00}, 0, 0.0},
                      BoundaryCase{"d8_one", 8, {0x01}, 1, 1.0 / 128.5},
                      BoundaryCase{"d8_max", 8, {0x7F}, 127, 127.0 / 128.5},
                      BoundaryCase{"d16_min", 16, {0x80, 0x00}, -32768, -1.0},
                      BoundaryCase{"d16_minus1", 16, {0xFF, 0xFF}, -1, -1.0 / 32768},
                      BoundaryCase{"d16_zero", 16, {0x00, 0x00}, 0, 0.0},
                      BoundaryCase{"d16_one", 16, {0x00, 0x01}, 1, 1.0 / 32768},
                      BoundaryCase{"d16_max", 16, {0x7F, 0xFF}, 32767, 0.999969482421875},
                      BoundaryCase{"d24_min", 24, {0x80, 0x00, 0x00}, -8388608, -1.0},
                      BoundaryCase{"d24_minus1", 24, {0xFF, 0xFF, 0xFF}, -1, -1.0 / 8388608},
                      BoundaryCase{"d24_zero", 24, {0x00, 0x00, 0x00}, 0, 0.0},
                      BoundaryCase{"d24_one", 24, {0x00, 0x00, 0x01}, 1, 1.0 / 8388608},
                      BoundaryCase{
                          "d24_max", 24, {0x7F, 0xFF, 0xFF}, 8388607, 8388607.0 / 8388608}),
    [](const auto& row) { return std::string(row.param.name); });

// 127 / 128.5 ≈ 0.98833 and -128 / 128.5 ≈ -0.99611, both checked to 1e-14.
TEST(SampleDecoding, EightBitUsesHalfScale128Point5) {
    EXPECT_EQ(half_scale(8), 128.5);
    EXPECT_EQ(half_scale(16), 32768.0);
    EXPECT_EQ(half_scale(24), 8388608.0);
    EXPECT_EQ(bytes_per_sample(8), 1);
    EXPECT_EQ(bytes_per_sample(16), 2);
    EXPECT_EQ(bytes_per_sample(24), 3);
    const unsigned char max8 = 0x7F, min8 = 0x80;
    EXPECT_NEAR(decode_sample(&max8, 1, 128.5, 1.0), 0.98832684824902, 1e-14);
    EXPECT_NEAR(decode_sample(&min8, 1, 128.5, 1.0), -0.99610894941634, 1e-14);
}

TEST(SampleDecoding, OtherDepthsHaveNoHalfScale) {
    // Zero, odd and wider depths are refused alike by the scale, the byte width and the decoder's
    // constructor.
    for (std::uint64_t depth : {0u, 1u, 12u, 20u, 32u, 64u}) {
        EXPECT_THROW(half_scale(depth), UnsupportedBitDepth) << depth;
        EXPECT_THROW(bytes_per_sample(depth), UnsupportedBitDepth) << depth;
        EXPECT_THROW(SampleDecoder{depth}, UnsupportedBitDepth) << depth;
    }
    try {
        half_scale(32);
        FAIL();
    } catch (const UnsupportedBitDepth& e) {
        // The message must name the depth it refused.
        EXPECT_NE(std::string(e.what()).find("32"), std::string::npos) << e.what();
    }
}

// The division comes first: -32768 / 32768 = -1, then × 0.8 gives exactly -0.8. Volume 0 turns
// full scale into 0.
TEST(SampleDecoding, VolumeScalesAfterTheDivision) {
    const unsigned char min16[] = {0x80, 0x00};
    EXPECT_EQ(decode_sample(min16, 2, 32768.0, 0.8), -0.8);
    const unsigned char max16[] = {0x7F, 0xFF};
    EXPECT_EQ(decode_sample(max16, 2, 32768.0, 0.0), 0.0);
}

// The fast decoder gives the same bits as the one-sample rule, (x / H) * v, for
// every depth, many values and every menu volume.
TEST(SampleDecoding, BulkDecodingMatchesTheRuleBitForBit) {
    for (unsigned depth : {8u, 16u, 24u}) {
        const auto ints = test::test_signal(4096, 1, depth, depth);
        const auto bytes = test::sample_bytes(ints, depth);
        SampleDecoder decoder(depth);
        const double h = half_scale(depth);
        for (double volume : {1.0, 0.8, 0.6, 0.4, 0.2, 0.0}) {
            std::vector<double> out(ints.size());
            decoder.decode(bytes.data(), ints.size(), volume, out.data());
            for (std::size_t i = 0; i < ints.size(); ++i) {
                // The rule is written out in the same order, divide then multiply, so exact
                // equality can be demanded rather than a tolerance.
                ASSERT_EQ(out[i], (static_cast<double>(ints[i]) / h) * volume)
                    << "depth " << depth << " volume " << volume << " sample " << i;
            }
        }
    }
}

// Runs of every length up to a few vector widths, starting anywhere in the
// input: the wide decoders hand their tails to the one-sample loops, and must
// never read past the run's last byte (ASan checks that on the exact-size copy).
TEST(SampleDecoding, ShortRunsAtAnyOffsetMatchTheRule) {
    for (unsigned depth : {16u, 24u}) {
        const auto ints = test::test_signal(64, 1, depth, depth + 1);
        const auto bytes = test::sample_bytes(ints, depth);
        const auto width = static_cast<std::size_t>(bytes_per_sample(depth));
        SampleDecoder decoder(depth);
        for (std::size_t first = 0; first < 3; ++first) {
            for (std::size_t count = 0; count <= 26; ++count) {
                // An exact-size copy of the run, with nothing after its last byte that could be
                // read by mistake.
                const std::vector<unsigned char> run(
                    bytes.begin() + static_cast<std::ptrdiff_t>(first * width),
                    bytes.begin() + static_cast<std::ptrdiff_t>((first + count) * width));
                // One slot more than the run, set to 99, to catch a write past it.
                std::vector<double> out(count + 1, 99.0);
                decoder.decode(run.data(), count, 0.6, out.data());
                for (std::size_t i = 0; i < count; ++i) {
                    ASSERT_EQ(out[i], decode_sample(&run[i * width], static_cast<int>(width),
                                                    half_scale(depth), 0.6))
                        << "depth " << depth << " count " << count << " sample " << i;
                }
                EXPECT_EQ(out[count], 99.0) << "wrote past the run";
            }
        }
    }
}

// Fewer bytes than the depth are read as a shorter signed integer but are still divided by the
// depth's half scale. So {0x80, 0x00} under 24 bits is -32768 / 8388608, {0xFE} under 16 bits is
// -2 / 32768, and no bytes at all give 0.
TEST(SampleDecoding, CutShortSampleIsAShorterInteger) {
    const unsigned char two_of_three[] = {0x80, 0x00};
    EXPECT_EQ(decode_sample(two_of_three, 2, 8388608.0, 1.0), -32768.0 / 8388608.0);
    const unsigned char one_of_three[] = {0x7F};
    EXPECT_EQ(decode_sample(one_of_three, 1, 8388608.0, 1.0), 127.0 / 8388608.0);
    const unsigned char one_of_two[] = {0xFE};
    EXPECT_EQ(decode_sample(one_of_two, 1, 32768.0, 1.0), -2.0 / 32768.0);
    EXPECT_EQ(decode_sample(nullptr, 0, 32768.0, 1.0), 0.0);
}

}  // namespace
}  // namespace qz
