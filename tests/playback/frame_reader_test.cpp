/*
 * Checks how FrameReader decodes a file's big-endian signed samples into doubles divided by
 * half_scale of the bit depth. Each test builds a file with the helper below and opens a reader at
 * the byte offset where samples start. It then reads with read_into or read_block and checks frame
 * counts, values and at_end. The parameterised suite pins down when an unfinished last frame is
 * kept under each FrameCheck.
 */
#include "playback/frame_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/qolm_builder.h"

namespace qz {
namespace {

// The frame bytes go into the file exactly as given, so a test can append a partial frame.
// header_length, when set, overrides the header's length field.
std::string file_with(const std::string& name, unsigned channels, unsigned depth,
                      std::vector<unsigned char> frames,
                      std::optional<std::uint32_t> header_length = std::nullopt) {
    test::QolmSpec spec;
    spec.channels = channels;
    spec.bit_depth = static_cast<std::uint16_t>(depth);
    spec.frames = std::move(frames);
    spec.header_length = header_length;
    return test::write_temp_file(name, test::build_qolm(spec));
}

// whole holds complete frames as integers and tail holds the raw bytes after them. check chooses
// which channel pairs of the unfinished frame need a second sample with at least one byte for that
// frame to be kept.
struct EndCase {
    const char* name;
    unsigned channels;
    unsigned depth;
    std::vector<std::int32_t> whole;  // whole frames' samples
    std::vector<unsigned char> tail;  // bytes of an unfinished last frame
    FrameCheck check;
    std::vector<double> expected_tail;  // values of the kept last frame; empty: dropped
};

class DataEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(DataEnd, LastFrameFollowsThePairRule) {
    const EndCase& c = GetParam();
    auto bytes = test::sample_bytes(c.whole, c.depth);
    bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
    const std::string path = file_with(std::string(c.name) + ".qolm", c.channels, c.depth, bytes);
    FrameReader reader(path, 50, c.channels, c.depth);
    const std::size_t whole_frames = c.whole.size() / c.channels;
    // Asks for four frames more than the file holds, so the read must stop at the data end. The
    // -7.0 fill would show any slot the reader skipped.
    std::vector<double> out((whole_frames + 4) * c.channels, -7.0);
    const std::size_t got = reader.read_into(out.data(), whole_frames + 4, 1.0, c.check);
    EXPECT_TRUE(reader.at_end());
    const double h = half_scale(c.depth);
    for (std::size_t i = 0; i < c.whole.size(); ++i) {
        ASSERT_EQ(out[i], c.whole[i] / h) << i;
    }
    // Traced for second_sample_cut_short: bytes 00 01 give 1 and the lone FF gives -1, so the
    // frame is kept as 1/32768 and -1/32768. In four_ch_after_two_samples under FirstPair, only
    // the first pair must have begun. The third channel's single byte 01 gives 1, and the absent
    // fourth gives 0.
    if (c.expected_tail.empty()) {
        EXPECT_EQ(got, whole_frames) << "the unfinished frame is dropped";
    } else {
        ASSERT_EQ(got, whole_frames + 1) << "the unfinished frame is kept";
        for (std::size_t ch = 0; ch < c.channels; ++ch) {
            EXPECT_EQ(out[c.whole.size() + ch], c.expected_tail[ch]) << "channel " << ch;
        }
    }
    // Once at_end is true, a further read yields no frames.
    EXPECT_EQ(reader.read_into(out.data(), 1, 1.0), 0u) << "nothing after the end";
}

INSTANTIATE_TEST_SUITE_P(
    Files, DataEnd,
    ::testing::Values(
        EndCase{"exact_frames", 2, 16, {1, -1, 2, -2}, {}, FrameCheck::FirstPair, {}},
        EndCase{"no_data", 2, 16, {}, {}, FrameCheck::FirstPair, {}},
        EndCase{"ends_in_first_sample", 2, 16, {5, 6}, {0x12}, FrameCheck::FirstPair, {}},
        EndCase{"ends_after_first_sample", 2, 16, {5, 6}, {0x12, 0x34}, FrameCheck::FirstPair, {}},
        // Second sample cut short: the frame stays, the byte left is the value.
        EndCase{"second_sample_cut_short",
                2,
                16,
                {5, 6},
                {0x00, 0x01, 0xFF},
                FrameCheck::FirstPair,
                {1 / 32768.0, -1 / 32768.0}},
        // 4 channels, two samples and one byte of the third: missing ones are 0.
        EndCase{"four_ch_after_two_samples",
                4,
                16,
                {1, 2, 3, 4},
                {0x00, 0x02, 0x00, 0x03, 0x01},
                FrameCheck::FirstPair,
                {2 / 32768.0, 3 / 32768.0, 1 / 32768.0, 0.0}},
        EndCase{"four_ch_all_pairs_drops_it",
                4,
                16,
                {1, 2, 3, 4},
                {0x00, 0x02, 0x00, 0x03, 0x01},
                FrameCheck::AllPairs,
                {}},
        EndCase{"four_ch_all_pairs_keeps_cut_fourth",
                4,
                24,
                {1, 2, 3, 4},
                {0, 0, 2, 0, 0, 3, 0, 0, 4, 0xFF},
                FrameCheck::AllPairs,
                {2 / 8388608.0, 3 / 8388608.0, 4 / 8388608.0, -1 / 8388608.0}},
        EndCase{"six_ch_all_pairs_needs_sixth",
                6,
                8,
                {1, 2, 3, 4, 5, 6},
                {1, 2, 3, 4, 5},
                FrameCheck::AllPairs,
                {}},
        EndCase{"six_ch_first_pair_keeps",
                6,
                8,
                {1, 2, 3, 4, 5, 6},
                {1, 2, 3, 4, 5},
                FrameCheck::FirstPair,
                {1 / 128.5, 2 / 128.5, 3 / 128.5, 4 / 128.5, 5 / 128.5, 0.0}}),
    [](const auto& row) { return std::string(row.param.name); });

// read_block returns the frames it filled from the file, while block.frames stays at the requested
// count with zeros after them. Volume multiplies each value, so 100 at 0.5 becomes 100/65536.
// After two of three frames, at_end is still false.
TEST(FrameReader, ReadBlockPadsTheUnfinishedBlockWithSilence) {
    const std::string path =
        file_with("pad.qolm", 2, 16, test::sample_bytes({100, -100, 200, -200, 300, -300}, 16));
    FrameReader reader(path, 50, 2, 16);
    Block block;
    EXPECT_EQ(reader.read_block(block, 2, 0.5), 2u);
    EXPECT_FALSE(reader.at_end());
    EXPECT_EQ(block.samples,
              (std::vector<double>{100 / 65536.0, -100 / 65536.0, 200 / 65536.0, -200 / 65536.0}));
    EXPECT_EQ(reader.read_block(block, 4, 1.0), 1u);
    EXPECT_TRUE(reader.at_end());
    ASSERT_EQ(block.frames, 4u);
    EXPECT_EQ(block.samples,
              (std::vector<double>{300 / 32768.0, -300 / 32768.0, 0, 0, 0, 0, 0, 0}));
}

// When the data ends exactly at a block boundary, at_end turns true with that block, before any
// read returns zero.
TEST(FrameReader, DataEndingAtABlockBoundaryIsSeenAtOnce) {
    const std::string path =
        file_with("boundary.qolm", 2, 16, test::sample_bytes({1, 2, 3, 4}, 16));
    FrameReader reader(path, 50, 2, 16);
    Block block;
    EXPECT_EQ(reader.read_block(block, 2, 1.0), 2u);
    EXPECT_TRUE(reader.at_end());
}

TEST(FrameReader, SkipsExactlyTheHeaderLength) {
    // A header length field larger than the real header: the bytes between
    // "leaf" and that offset are skipped as header.
    auto frames = test::sample_bytes({9, 9, 1, 2}, 16);
    const std::string path = file_with("long_header.qolm", 2, 16, frames, 54);
    // Both the field and the reader say 54, four bytes past the 50 used elsewhere. Those four
    // bytes are the stereo 16-bit frame (9, 9), so two requested frames yield only (1, 2).
    FrameReader reader(path, 54, 2, 16);
    std::vector<double> out(4);
    EXPECT_EQ(reader.read_into(out.data(), 2, 1.0), 1u);
    EXPECT_EQ(out[0], 1 / 32768.0);
    EXPECT_EQ(out[1], 2 / 32768.0);
}

// An offset beyond the file size is not an error: the reader has no frame and reports the end at
// once.
TEST(FrameReader, HeaderLengthPastTheEndLeavesNoData) {
    const std::string path =
        file_with("past_end.qolm", 2, 16, test::sample_bytes({1, 2}, 16), 5000);
    FrameReader reader(path, 5000, 2, 16);
    EXPECT_FALSE(reader.next_frame_has_data());
    std::vector<double> out(2);
    EXPECT_EQ(reader.read_into(out.data(), 1, 1.0), 0u);
    EXPECT_TRUE(reader.at_end());
}

TEST(FrameReader, MissingFileIsAnErrorNamingThePath) {
    // Creating and then removing the file gives a well-formed path that no longer exists.
    const std::string path = test::write_temp_file("gone.qolm", {});
    std::filesystem::remove(path);
    try {
        FrameReader reader(path, 50, 2, 16);
        FAIL() << "opened a missing file";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
}

TEST(FrameReader, RejectsDepthsWithoutHalfScale) {
    const std::string path = file_with("depth32.qolm", 2, 16, {});
    // The file says 16 bits but the reader is given 32, so the throw comes from the constructor's
    // depth argument.
    EXPECT_THROW(FrameReader(path, 50, 2, 32), UnsupportedBitDepth);
}

}  // namespace
}  // namespace qz
