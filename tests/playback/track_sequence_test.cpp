// Tracks played back to back from memory: the output side reads one timeline
// across them while the engine appends the next track and lets go of the
// ones played, three slots reused in turn.

#include "playback/track_sequence.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace qz {
namespace {

// A whole 16-bit stereo track whose every sample is distinct: track `id`,
// frame f, channel c holds id * 4096 + f * 2 + c.
std::shared_ptr<PackedTrack> whole_track(std::size_t frames, int id) {
    auto t = std::make_shared<PackedTrack>(frames, 2, 16);
    t->set_pass_volume(0, 1.0);
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t c = 0; c < 2; ++c) {
            const int v = id * 4096 + static_cast<int>(f * 2 + c);
            unsigned char* b = t->bytes_at(f) + c * 2;
            b[0] = static_cast<unsigned char>((v >> 8) & 0xff);
            b[1] = static_cast<unsigned char>(v & 0xff);
        }
    }
    t->finish(frames, nullptr);
    return t;
}

std::vector<float> all_of(const TrackSource& t, std::size_t first, std::size_t count) {
    std::vector<float> out(count * t.channels());
    t.read(first, count, out.data());
    return out;
}

TEST(TrackSequence, FiveTracksReadAsOneTimelineWhileAppendedAndLetGo) {
    // Lengths that are no multiple of the read size, so reads span joins.
    const std::vector<std::size_t> lengths = {100, 37, 64, 5, 90};
    std::vector<std::shared_ptr<PackedTrack>> tracks;
    std::vector<float> expected;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        tracks.push_back(whole_track(lengths[i], static_cast<int>(i + 1)));
        const std::vector<float> part = all_of(*tracks[i], 0, lengths[i]);
        expected.insert(expected.end(), part.begin(), part.end());
    }

    TrackSequence seq(tracks[0]);
    std::vector<float> heard;
    std::size_t position = 0;
    std::vector<std::size_t> starts = {0};
    for (std::size_t i = 1; i <= lengths.size(); ++i) {
        // The output reads up into the last track (the engine appends the
        // next one once that track has begun to sound)...
        EXPECT_FALSE(seq.complete());
        const std::size_t until = std::min(seq.frames_ready(), seq.last_start() + 3);
        while (position < until) {
            const std::size_t k = std::min<std::size_t>(11, until - position);
            const std::vector<float> got = all_of(seq, position, k);
            heard.insert(heard.end(), got.begin(), got.end());
            position += k;
        }
        if (i == lengths.size()) break;
        // ...and the engine lets go of the tracks before it and appends.
        seq.retire_before_last();
        starts.push_back(seq.append(tracks[i]));
        EXPECT_EQ(starts.back(), starts[i - 1] + lengths[i - 1]);
        EXPECT_EQ(seq.frames_expected(), starts.back() + lengths[i]);
    }
    seq.seal();
    EXPECT_TRUE(seq.complete());
    EXPECT_EQ(seq.frames_ready(), expected.size() / 2);
    const std::vector<float> rest = all_of(seq, position, seq.frames_ready() - position);
    heard.insert(heard.end(), rest.begin(), rest.end());
    EXPECT_EQ(heard, expected);

    // A frame of a track let go of (a late seek) reads as silence, never as
    // another track's frame.
    const std::vector<float> gone = all_of(seq, starts[1], 2);
    EXPECT_EQ(gone, std::vector<float>(4, 0.0f));
}

TEST(TrackSequence, ASealedSequenceIsCompleteOnlyOnceItsLastTrackIsWhole) {
    auto filling = std::make_shared<PackedTrack>(10, 2, 16);
    TrackSequence seq(whole_track(4, 1));
    seq.retire_before_last();
    seq.append(filling);
    seq.seal();
    EXPECT_FALSE(seq.complete());
    EXPECT_EQ(seq.frames_ready(), 4u);
    filling->set_pass_volume(0, 1.0);
    filling->finish(6, nullptr);
    EXPECT_TRUE(seq.complete());
    EXPECT_EQ(seq.frames_ready(), 10u);
}

}  // namespace
}  // namespace qz
