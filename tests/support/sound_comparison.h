#pragma once
// Compares a recording of a sink with the frames it should have played,
// walking both in step, so that a late frame is told apart from a wrong one.
//
// On a busy machine the output can run dry: the sink then plays silence until
// the next frames come, and plays those later than planned, all of them and
// in order. The recording shows that as a stretch of silence (a gap) inside
// the sound. Right after such a gap the monitor can also skip a few ms of the
// frames that resume (see pulse_recorder.h): the sink rewinds to play them at
// once, but the monitor had already delivered that stretch as silence. Both
// are the machine's doing, not the player's; which of them a test accepts is
// its own decision (see played_in_order).
//
// Rarely the monitor loses such frames with no silence before them (2 times
// in 565 underruns forced on purpose, 78 and 159 frames; once in the audio
// tests, 40 frames, with the machine eight times oversubscribed): that is
// counted as missing, since a player dropping frames looks the same.
//
// Everything else is a fault: a sample of another value, a frame heard twice,
// a frame never heard with no gap to explain it, sound after the last frame.
// The test signals never have a silent frame (channel 1 is never 0), so a
// silent recorded frame is never a played one, and a recorded frame matches
// one expected frame only: the walk cannot mistake where it is.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "support/playback_fixture.h"
#include "support/pulse_recorder.h"

namespace qz::test {

// The most frames that the monitor can lose right after one gap: the sink
// renders about one recorder fragment ahead, and a rewind re-renders at most
// that. Measured with a stream left to run dry on purpose, on a quiet and on
// a loaded machine: at most 440 frames lost at one gap in 565 gaps, a
// fragment being 441 frames. Half a fragment more is the margin; a Block
// dropped at a gap is caught when it is longer than this.
inline constexpr std::size_t kMaxLossAtGap = kRecorderFragmentFrames * 3 / 2;

// What a sink should play: frames of `channels` values, none all silent.
struct ExpectedSound {
    int channels = 0;
    std::vector<double> samples;  // interleaved
    // Largest difference accepted between a recorded sample and its expected
    // value; at 0 the recorded float must be the expected value's float.
    double tolerance = 0.0;
    std::size_t frames() const {
        return channels == 0 ? 0 : samples.size() / static_cast<std::size_t>(channels);
    }
    double at(std::size_t frame, int channel) const {
        return samples[frame * static_cast<std::size_t>(channels) +
                       static_cast<std::size_t>(channel)];
    }
};

// `file` on a sink of `sink_channels` channels: file channel k on sink channel
// outputs[k] (on sink channel k when `outputs` is empty), each sample scaled by
// `volume`; every other sink channel silent.
ExpectedSound expected_sound(const TestFile& file, int sink_channels,
                             const std::vector<int>& outputs = {}, double volume = 1.0,
                             double tolerance = 0.0);

// A stretch of silence inside the sound.
struct SoundGap {
    std::size_t before_frame = 0;    // expected frame that was due when it began
    std::size_t silent_frames = 0;   // its length in recorded frames
    std::size_t skipped_frames = 0;  // expected frames never heard, right after it
    // Expected frames heard again right after it (see compare_aligned).
    std::size_t replayed_frames = 0;
};

struct SoundComparison {
    std::size_t wrong_samples = 0;    // in frames heard in their place
    std::size_t repeated_frames = 0;  // heard again after a later frame
    std::size_t missing_frames = 0;   // never heard, and no gap right before them
    std::size_t missing_at_end = 0;   // never heard: the sound ended before them
    std::size_t trailing_frames = 0;  // sounding after the last expected frame
    std::vector<SoundGap> gaps;
    std::string first_fault;  // where the first fault was found; empty when none

    std::size_t faults() const {
        return wrong_samples + repeated_frames + missing_frames + missing_at_end + trailing_frames;
    }
    std::size_t silent_frames_in_gaps() const;
    std::size_t lost_at_gaps() const;
    std::size_t largest_loss_at_a_gap() const;
    // One line with every count, and the first fault.
    std::string describe() const;
};

// Walks `recording` (silence before the first sound is ignored) against
// `expected`. Right after a gap, up to `max_skip_at_gap` expected frames may
// be passed over (counted in the gap); more are counted as missing.
//
// A player that drops what the sink holds (a pause) makes the sink rewind:
// the monitor has already delivered what the sink rendered ahead (about a
// fragment) and cannot take it back, although it is never heard there. Those
// frames sound again when the player goes on. Up to `max_replay_at_gap`
// frames heard again right after a gap are counted in the gap (0: none, the
// usual case, where any frame heard twice is a fault).
SoundComparison compare_aligned(const Recording& recording, const ExpectedSound& expected,
                                std::size_t max_skip_at_gap = kMaxLossAtGap,
                                std::size_t max_replay_at_gap = 0);

// Passes when nothing wrong, repeated or missing was heard and nothing
// followed the end; gaps, and the frames lost right after them, pass only
// when `late_allowed` (the player says its output ran dry, or cannot say).
::testing::AssertionResult played_in_order(const SoundComparison& comparison, bool late_allowed);

// The file frame that each recorded frame is, for following where a playback
// goes (seeks): -1 for a silent frame, -2 for one that is no frame of the
// file. The test signals are pseudo-random over the whole range, so a frame's
// values name it.
std::vector<long> frame_numbers(const Recording& recording, const TestFile& file);

}  // namespace qz::test
