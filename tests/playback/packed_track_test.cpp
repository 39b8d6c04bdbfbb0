// The packed track that pre-buffered playback plays from: what its output
// side reads is bit for bit what decoding the file up front gives, pass by
// pass at the volume each pass was buffered at, a cut-short last frame
// included, whatever slices the output asks for.

#include "output/packed_track.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "playback/frame_reader.h"
#include "playback/prebuffer_engine.h"
#include "support/playback_fixture.h"
#include "support/qolm_builder.h"

namespace qz {
namespace {

struct TrackCase {
    const char* name;
    unsigned channels;
    unsigned depth;
    std::size_t frames;
    std::size_t tail_bytes;  // bytes of a cut-short last frame after the whole ones
};

void PrintTo(const TrackCase& c, std::ostream* os) { *os << c.name; }

// The volume of pass k: a new one every pass, none of them a power of two.
double volume_of_pass(std::size_t k) { return 0.3 + 0.07 * static_cast<double>(k % 9); }

std::string track_file(const TrackCase& c) {
    const std::vector<std::int32_t> ints = test::test_signal(c.frames, c.channels, c.depth, 5);
    test::QolmSpec spec;
    spec.channels = c.channels;
    spec.bit_depth = static_cast<std::uint16_t>(c.depth);
    spec.frames = test::sample_bytes(ints, c.depth);
    for (std::size_t i = 0; i < c.tail_bytes; ++i) spec.frames.push_back(0x9c);
    return test::write_temp_file(std::string("packed_") + c.name + ".qolm", test::build_qolm(spec));
}

class PackedTrackRead : public ::testing::TestWithParam<TrackCase> {};

TEST_P(PackedTrackRead, GivesTheValuesOfDecodingUpFront) {
    const TrackCase& c = GetParam();
    const std::string path = track_file(c);
    const EngineArgs args{path, 44100, c.depth, c.channels, 50};

    // The volume changes after every pass, as a user turning it while a
    // track is buffered would.
    std::atomic<double> volume{volume_of_pass(0)};
    std::size_t passes = 0;
    const auto track = buffer_whole_track(args, volume, [&] {
        volume = volume_of_pass(++passes);
        return true;
    });
    ASSERT_TRUE(track);
    ASSERT_TRUE(track->complete());

    // The reference: the reader's own decoding, pass by pass, at the same volumes.
    FrameReader reader(path, 50, c.channels, c.depth);
    std::vector<float> expected;
    std::vector<double> pass(kBufferPassFrames * c.channels);
    for (std::size_t k = 0;; ++k) {
        const std::size_t got = reader.read_into(pass.data(), kBufferPassFrames, volume_of_pass(k));
        for (std::size_t i = 0; i < got * c.channels; ++i)
            expected.push_back(static_cast<float>(pass[i]));
        if (got < kBufferPassFrames) break;
    }
    const std::size_t frames = expected.size() / c.channels;
    ASSERT_EQ(track->frames_ready(), frames);
    EXPECT_EQ(frames, c.frames + (c.tail_bytes > 0 ? 1 : 0));

    // Read in slices that straddle pass boundaries and the last frame.
    for (const std::size_t slice : {std::size_t{1}, std::size_t{333}, std::size_t{4096}, frames}) {
        std::vector<float> got(frames * c.channels);
        for (std::size_t first = 0; first < frames; first += slice) {
            const std::size_t n = std::min(slice, frames - first);
            track->read(first, n, got.data() + first * c.channels);
        }
        std::size_t differ = 0;
        for (std::size_t i = 0; i < got.size(); ++i) differ += got[i] != expected[i];
        EXPECT_EQ(differ, 0u) << "samples unlike the up-front decoding, in slices of " << slice;
    }
    // Memory: the samples' own bytes.
    EXPECT_EQ(track->bytes_in_use(), frames * track->frame_bytes());
}

INSTANTIATE_TEST_SUITE_P(Tracks, PackedTrackRead,
                         ::testing::Values(TrackCase{"stereo16_passes", 2, 16, 3 * 4096 + 5, 0},
                                           TrackCase{"hexa24_cut_short", 6, 24, 2 * 4096 + 100, 7},
                                           TrackCase{"quad8_cut_short", 4, 8, 4096, 2},
                                           TrackCase{"stereo24_one_frame", 2, 24, 1, 0},
                                           TrackCase{"quad16_empty", 4, 16, 0, 0}),
                         [](const auto& row) { return std::string(row.param.name); });

// A track read while it fills: frames_ready() only grows, what is ready reads
// right, and the track ends complete at the frames the file holds.
TEST(PackedTrackFill, PublishesPassByPassAndEndsComplete) {
    const TrackCase c{"filling", 2, 16, 3 * 4096 + 9, 0};
    const std::string path = track_file(c);
    const EngineArgs args{path, 44100, 16, 2, 50};
    const auto track = make_track(args);
    std::vector<std::size_t> seen;
    const std::atomic<double> volume{1.0};
    ASSERT_TRUE(fill_track(*track, args, volume, [&] {
        EXPECT_FALSE(track->complete());
        seen.push_back(track->frames_ready());
        return true;
    }));
    EXPECT_EQ(seen, (std::vector<std::size_t>{4096, 8192, 12288}));
    EXPECT_TRUE(track->complete());
    EXPECT_EQ(track->frames_ready(), c.frames);
    EXPECT_EQ(track->frames_expected(), c.frames);

    // Called off after the first pass: incomplete, with that pass ready.
    const auto partial = make_track(args);
    EXPECT_FALSE(fill_track(*partial, args, volume, [] { return false; }));
    EXPECT_FALSE(partial->complete());
    EXPECT_EQ(partial->frames_ready(), 4096u);
    EXPECT_EQ(partial->frames_expected(), partial->capacity_frames());
}

}  // namespace
}  // namespace qz
